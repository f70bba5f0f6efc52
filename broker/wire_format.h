// The body of a message signal: format, type, payload, source, destinations and the sender's
// header app id and version. Anything else on the interface is not ours and is dropped.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "session/pellix_message5.h"

struct sd_bus_message;

namespace pellix::bus {

inline constexpr uint32_t kWireFormat = 1;
inline constexpr const char* kWireSignature = "uss(sss)a(sss)ss";
// Larger payloads are refused with an ErrorMessage, never cut: a bus message is limited in size
// and a cut payload would reach the peer as a different message.
inline constexpr size_t kMaxPayloadBytes = 4u << 20;

// Appends the body; a negative errno when the bus refuses a text (for example invalid UTF-8).
int appendSuiteMessage(sd_bus_message* signal, const tamsa::pellix::api5::SuiteMessage& message,
                       const std::string& headerAppId, const std::string& headerAppVersion);
// Null for a body that does not follow the format. `destinations`, when given, receives the
// destinations as read, so that a caller who looks at them needs no copy of its own.
std::unique_ptr<tamsa::pellix::api5::SuiteMessage> readSuiteMessage(
    sd_bus_message* signal, std::vector<tamsa::pellix::api5::EndPoint>* destinations = nullptr);

// The texts of a message, read through its Size/Get pairs.
std::string typeOf(const tamsa::pellix::api5::PellixMessage& message);
std::string payloadOf(const tamsa::pellix::api5::SuiteMessage& message);
std::string appIdOf(const tamsa::pellix::api5::EndPoint& endpoint);
std::string appVersionOf(const tamsa::pellix::api5::EndPoint& endpoint);

}  // namespace pellix::bus
