// Sending: host messages become suite messages, addressed by the dispatcher's endpoint list.
#include <mutex>

#include "api/host_text.h"
#include "api/log.h"
#include "messaging/broker_text.h"
#include "session/pellix_interface.h"
#include "util/string_utils.h"

namespace pellix {
namespace {

constexpr const char* kShuttingDownType = "pellix.SuiteMessage.ShuttingDown";
constexpr const char* kBroadcastModeType = "pellix.SuiteMessage.SetPellixBroadcastMode";
constexpr const char16_t* kForwardMarker = u"ForwardMessageToService+";
constexpr const char* kServiceAppId = "OSKR";
constexpr const char* kSuppressedAppId = "Tolvane_CoreExt";

std::u16string textOf(const PellixChar* text) {
    return text != nullptr ? std::u16string(ownText(text)) : std::u16string();
}

bool isBroadcastTarget(const std::string& appId) {
    return StringUtils::ToLower(StringUtils::AsNative(appId)) == u"broadcast";
}

bool isAppTarget(const std::string& appId) {
    return !appId.empty() && appId != kSuppressedAppId && !isBroadcastTarget(appId);
}

}  // namespace

int PellixInterface::send(const HostMessage& message) {
    api5::IPellixMessageDispatcher* const sender = dispatcher.load();
    if (sender == nullptr) return 1;

    std::u16string type = textOf(message.type);
    if (applySystemCommand(type)) return 0;

    // Copies: forwarding rewrites them, and the host's record stays as it was.
    std::string appId = message.appId != nullptr ? message.appId : "";
    std::string appVersion = message.appVersion != nullptr ? message.appVersion : "";
    api5::EndPoint source;
    if (type.find(kForwardMarker) != std::u16string::npos) {
        // The service receives it in the name of the application that the host named.
        std::vector<api5::EndPoint> named;
        if (resolveEndPoints(appId, appVersion, named)) source = named.front();
        type.erase(0, type.find(u'+') + 1);
        appId = kServiceAppId;
        appVersion.clear();
    } else {
        source = sender->GetOwnEndPoint();
    }

    api5::SuiteMessage suiteMessage(StringUtils::AsUtf8(type).c_str());
    suiteMessage.SetSource(source);
    if (!addressMessage(textOf(message.payload), appId, appVersion, suiteMessage)) return 0;

    {
        std::lock_guard<platform::RecursiveLock> guard(lock.lock);
        // close() may have released the dispatcher since the lookups.
        if (dispatcher.load() == nullptr) return 1;
        sender->Send(&suiteMessage);
    }
    logLine(kTrace, kSessionCategory, u"SuiteMessage sent:");
    traceMessage(suiteMessage);
    return 0;
}

bool PellixInterface::applySystemCommand(const std::u16string& type) {
    const std::string utf8 = StringUtils::AsUtf8(type);
    if (utf8 == kShuttingDownType) {
        shuttingDown = true;
        return true;
    }
    if (utf8 == kBroadcastModeType) {
        broadcastMode = true;
        return true;
    }
    return false;
}

bool PellixInterface::addressMessage(const std::u16string& payload, const std::string& appId,
                                     const std::string& appVersion,
                                     api5::SuiteMessage& suiteMessage) {
    suiteMessage.SetPayload(StringUtils::AsUtf8(payload).c_str());
    if (!isAppTarget(appId)) return isBroadcastTarget(appId);
    if (broadcastMode) return true;

    std::vector<api5::EndPoint> destinations;
    if (resolveEndPoints(appId, appVersion, destinations)) {
        suiteMessage.SetDestinations(destinations.data(), destinations.size());
    } else {
        logLine(kInfo, kSessionCategory, u"Could not get %s endpoint, broadcasting!",
                StringUtils::AsNative(appId).c_str());
    }
    return true;
}

bool PellixInterface::findEndPoints(const std::string& appId, const std::string& appVersion,
                                    std::vector<api5::EndPoint>& found) {
    found.clear();
    api5::IPellixMessageDispatcher* const source = dispatcher.load();
    if (source == nullptr) return false;

    api5::EndPoint* known = nullptr;
    size_t count = 0;
    source->GetEndPoints(&known, &count);
    std::vector<api5::EndPoint> all;
    if (known != nullptr) all.assign(known, known + count);
    if (count != 0) source->ReleaseEndPoints(known);

    for (const api5::EndPoint& endpoint : all) {
        if (appIdOf(endpoint) != appId) continue;
        if (!appVersion.empty() && appVersionOf(endpoint) != appVersion) continue;
        found.push_back(endpoint);
    }
    return !found.empty();
}

bool PellixInterface::resolveEndPoints(const std::string& appId, const std::string& appVersion,
                                       std::vector<api5::EndPoint>& found) {
    // A second look without a refresh: the dispatcher keeps its list current, and a refresh
    // would put the whole session into broadcast mode until it finishes.
    return findEndPoints(appId, appVersion, found) || findEndPoints(appId, appVersion, found);
}

void PellixInterface::traceMessage(const api5::SuiteMessage& message) {
    logLine(kTrace, kSessionCategory, u"Source AppId: %s",
            StringUtils::AsNative(appIdOf(message.GetSource())).c_str());
    std::vector<api5::EndPoint> destinations(message.GetDestinationCount());
    if (destinations.empty()) {
        logLine(kTrace, kSessionCategory, u"Target AppId: Broadcast");
    } else {
        message.GetDestinations(destinations.data());
        for (const api5::EndPoint& destination : destinations) {
            logLine(kTrace, kSessionCategory, u"Target AppId: %s",
                    StringUtils::AsNative(appIdOf(destination)).c_str());
        }
    }
    logLine(kTrace, kSessionCategory, u"Msgtype: %s",
            StringUtils::AsNative(typeOf(message)).c_str());
    logLine(kTrace, kSessionCategory, u"Payload: %s",
            StringUtils::AsNative(payloadOf(message)).c_str());
}

}  // namespace pellix
