#include "messaging/inbound.h"

#include <mutex>
#include <string_view>

#include "host_log/host_text.h"
#include "host_log/log.h"
#include "messaging/message_trace.h"
#include "notifications/notification_converter.h"
#include "util/string_utils.h"
#include "util/utf_codec.h"

namespace pellix {
namespace {

// The length of "pellix.SuiteMessage.", removed from every type before it is looked at.
constexpr size_t kTypePrefixLength = 20;
constexpr const char* kInvalidAppId = "INVALID";
// The room for the host's payload that is kept between deliveries, in UTF-16 units.
constexpr size_t kKeptPayloadChars = 16 * 1024;

// COM on Windows, for the thread that delivers one message.
class ComponentScope {
public:
    ComponentScope() : entered_(platform::current().enterComponentScope()) {}
    ~ComponentScope() {
        if (entered_) platform::current().leaveComponentScope();
    }
    ComponentScope(const ComponentScope&) = delete;
    ComponentScope& operator=(const ComponentScope&) = delete;

private:
    bool entered_;
};

// The type without its first 20 characters; a shorter type has nothing left.
std::u16string_view typeAfterPrefix(const HostMessage& hostMessage) {
    if (hostMessage.type == nullptr) return {};
    const std::u16string_view type(ownText(hostMessage.type), utf::length(ownText(hostMessage.type)));
    return type.size() > kTypePrefixLength ? type.substr(kTypePrefixLength) : std::u16string_view();
}

}  // namespace

void Inbound::onSuiteMessage(const broker::InboundMessage& message) {
    if (!flags_.hasDispatcher) return;
    std::lock_guard<platform::RecursiveLock> guard(lock_);
    // close() clears the flag under this lock: once it has, nothing here may run.
    if (!flags_.hasDispatcher || flags_.shuttingDown) return;
    ComponentScope scope;

    // Error messages are the other listener's; anything else that is no suite message is dropped.
    if (message.kind() != broker::InboundMessage::Kind::Suite) return;

    const broker::EndPoint source = message.source();
    std::string headerAppId;
    std::string headerAppVersion;
    const std::string* appId = &source.appId();
    const std::string* appVersion = &source.appVersion();
    if (*appId == kInvalidAppId) {
        headerAppId = message.headerAppId();
        headerAppVersion = message.headerAppVersion();
        appId = &headerAppId;
        appVersion = &headerAppVersion;
    }
    // This application's own messages, its broadcasts included, are not delivered back.
    if (source == client_.ownEndPoint()) return;

    logLine(kTrace, kSessionCategory, u"SuiteMessage received:");
    // Converted once, from the library's own texts where they can be read in place, into
    // buffers that keep their room from message to message; a delivery made from inside the
    // host's callback has its own.
    HostTexts nested;
    HostTexts& texts = delivering_ ? nested : texts_;
    const DeliveringScope delivering(delivering_);
    std::string copy;
    StringUtils::AssignNative(message.typeView(copy), texts.type);
    StringUtils::AssignNative(message.payloadView(copy), texts.payload);
    const std::u16string& hostType = texts.type;
    const std::u16string& hostPayload = texts.payload;
    const size_t destinationCount = message.destinationCount();
    if (processLogCallback().load(std::memory_order_acquire) != nullptr) {
        std::vector<std::string>& traced = texts.traced;
        if (destinationCount == 0) traced.clear();
        else message.destinationAppIdsInto(kTracedDestinations, traced);
        traceSuiteMessage(
            source.appId(), destinationCount,
            [&](size_t i) -> const std::string& {
                static const std::string kNone;
                return i < traced.size() ? traced[i] : kNone;
            },
            hostType.c_str(), hostPayload.c_str());
    }
    HostMessage hostMessage{hostText(hostType.c_str()), hostText(hostPayload.c_str()),
                            appId->c_str(), appVersion->c_str(), destinationCount == 0};
    std::u16string xml;
    processInbound(hostMessage, xml);
    if (!xml.empty()) hostMessage.payload = hostText(xml.c_str());

    if (HostMessageCallback callback = flags_.messageCallback.load()) callback(&hostMessage);
    // The room of an exceptional payload is not kept for the next ones.
    if (texts.payload.capacity() > kKeptPayloadChars) texts.payload = std::u16string();
}

void Inbound::onErrorMessage(const broker::InboundMessage& message) {
    if (!flags_.hasDispatcher) return;
    std::lock_guard<platform::RecursiveLock> guard(lock_);
    if (!flags_.hasDispatcher || flags_.shuttingDown) return;
    ComponentScope scope;

    if (message.kind() == broker::InboundMessage::Kind::Error) reportErrorMessage(message);
}

void Inbound::processInbound(const HostMessage& hostMessage, std::u16string& xml) {
    const std::u16string_view kind = typeAfterPrefix(hostMessage);
    if (kind == u"any.vemo.app.StartedUp") return;
    if (kind == u"mirt.RefreshEndpoints") {
        refreshEndpoints();
        logLine(kTrace, kSessionCategory,
                u"pellix.SuiteMessage.mirt.RefreshEndpoints received, refreshing endpoints.");
        return;
    }
    NotificationConverter converter;
    if (!converter.handlesType(kind)) return;
    // The host's text as it stands: the converter narrows it once for the parse.
    const std::u16string_view payload =
        hostMessage.payload != nullptr
            ? std::u16string_view(ownText(hostMessage.payload), utf::length(ownText(hostMessage.payload)))
            : std::u16string_view();
    try {
        converter.convertPayload(std::u16string(kind), payload, xml);
    } catch (...) {
        // A payload the converter cannot take is delivered as received.
        xml.clear();
    }
}

void Inbound::refreshEndpoints() {
    logLine(kTrace, kSessionCategory, u"Refreshing pellix endpoints");
    // While the list is being renewed a lookup may miss or hit a stale endpoint: until the
    // dispatcher reports the refresh finished, every message goes to everyone. Set before the
    // request, so that a dispatcher which finishes at once still ends the mode.
    flags_.broadcastMode = true;
    client_.refreshEndPoints();
}

void Inbound::reportErrorMessage(const broker::InboundMessage& message) {
    const std::u16string error = StringUtils::AsNative(message.error());
    const std::u16string fault = StringUtils::AsNative(message.fault());
    logLine(kWarn, kSessionCategory, u"Pellix error message recevied, Error type: %s, Fault: %s",
            error.c_str(), fault.c_str());
}

}  // namespace pellix
