// The trace lines of one suite message, from the type and payload as the host sees them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace pellix {

// A message may name very many destinations: the trace names this many, then says how many
// more there were.
inline constexpr size_t kTracedDestinations = 16;

void traceSource(const std::string& appId);
void traceBroadcast();
void traceTarget(const std::string& appId);
void traceUntracedTargets(size_t count);
void traceTypeAndPayload(const char16_t* type, const char16_t* payload);

// Logs "Source AppId", one "Target AppId" for each of the first kTracedDestinations
// destinations and one line with the number of the others (or "Broadcast" for none), "Msgtype"
// and "Payload". `appIdAt(i)` gives the app id of destination i, for i below that bound only.
// `type` and `payload` are the message's texts as NUL-terminated UTF-16: callers that need them
// anyway convert once for both, and skip converting them without a log callback.
template <typename AppIdAt>
void traceSuiteMessage(const std::string& sourceAppId, size_t destinationCount, AppIdAt appIdAt,
                       const char16_t* type, const char16_t* payload) {
    traceSource(sourceAppId);
    if (destinationCount == 0) traceBroadcast();
    const size_t traced = std::min(destinationCount, kTracedDestinations);
    for (size_t i = 0; i < traced; ++i) traceTarget(appIdAt(i));
    if (destinationCount > traced) traceUntracedTargets(destinationCount - traced);
    traceTypeAndPayload(type, payload);
}

}  // namespace pellix
