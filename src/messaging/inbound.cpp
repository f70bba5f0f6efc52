// Delivery: the listeners' side of the session. Each delivered message is handled whole under
// the session lock, so the host sees one message at a time and never during a Send.
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "host/host_text.h"
#include "host/log.h"
#include "messaging/broker_text.h"
#include "messaging/listeners.h"
#include "messaging/message_trace.h"
#include "notifications/notification_converter.h"
#include "platform/platform.h"
#include "session/pellix_interface.h"
#include "util/string_utils.h"

namespace pellix {
namespace {

// The length of "pellix.SuiteMessage.", removed from every type before it is looked at.
constexpr size_t kTypePrefixLength = 20;
constexpr const char* kInvalidAppId = "INVALID";

// COM on Windows, for the thread that delivers one message.
class ComponentScope {
public:
    ComponentScope() { platform::current().enterComponentScope(); }
    ~ComponentScope() { platform::current().leaveComponentScope(); }
    ComponentScope(const ComponentScope&) = delete;
    ComponentScope& operator=(const ComponentScope&) = delete;
};

bool isErrorType(const api5::PellixMessage& message) {
    static const std::string kErrorType = api5::ErrorMessage::TYPE;
    return brokerTextEquals(message, &api5::PellixMessage::GetTypeSize, &api5::PellixMessage::GetType,
                            kErrorType);
}

// The type without its first 20 characters; a shorter type has nothing left.
std::u16string_view typeAfterPrefix(const HostMessage& hostMessage) {
    if (hostMessage.type == nullptr) return {};
    const std::u16string_view type = ownText(hostMessage.type);
    return type.size() > kTypePrefixLength ? type.substr(kTypePrefixLength) : std::u16string_view();
}

}  // namespace

void PellixInterface::onSuiteMessage(api5::PellixMessage* message) {
    if (message == nullptr || !hasDispatcher()) return;
    std::lock_guard<platform::RecursiveLock> guard(lock.lock);
    // close() clears the dispatcher under this lock: once it has, nothing here may run.
    api5::IPellixMessageDispatcher* const receiver = dispatcher.load();
    if (receiver == nullptr || shuttingDown) return;
    ComponentScope scope;

    if (isErrorType(*message)) return;
    const auto* suiteMessage = dynamic_cast<const api5::SuiteMessage*>(message);
    if (suiteMessage == nullptr) return;

    const api5::EndPoint source = suiteMessage->GetSource();
    std::string appId = appIdOf(source);
    std::string appVersion = appVersionOf(source);
    if (appId == kInvalidAppId) {
        appId = brokerText(*message, &api5::PellixMessage::GetAppIdSize,
                           &api5::PellixMessage::GetAppId);
        appVersion = brokerText(*message, &api5::PellixMessage::GetAppVersionSize,
                                &api5::PellixMessage::GetAppVersion);
    }
    // This application's own messages, its broadcasts included, are not delivered back.
    if (source == receiver->GetOwnEndPoint()) return;

    logLine(kTrace, kSessionCategory, u"SuiteMessage received:");
    const std::u16string hostType =
        brokerTextAsNative(*message, &api5::PellixMessage::GetTypeSize, &api5::PellixMessage::GetType);
    const std::u16string hostPayload = brokerTextAsNative(
        *suiteMessage, &api5::SuiteMessage::GetPayloadSize, &api5::SuiteMessage::GetPayload);
    if (processLogCallback().load(std::memory_order_acquire) != nullptr)
        traceSuiteMessage(*suiteMessage, hostType.c_str(), hostPayload.c_str());
    HostMessage hostMessage{hostText(hostType.c_str()), hostText(hostPayload.c_str()),
                            appId.c_str(), appVersion.c_str(),
                            suiteMessage->GetDestinationCount() == 0};
    std::u16string xml;
    processInbound(hostMessage, xml);
    if (!xml.empty()) hostMessage.payload = hostText(xml.c_str());

    if (HostMessageCallback callback = messageCallback.load()) callback(&hostMessage);
}

void PellixInterface::onErrorMessage(api5::PellixMessage* message) {
    if (message == nullptr || !hasDispatcher()) return;
    std::lock_guard<platform::RecursiveLock> guard(lock.lock);
    if (!hasDispatcher() || shuttingDown) return;
    ComponentScope scope;

    if (!isErrorType(*message)) return;
    if (const auto* errorMessage = dynamic_cast<const api5::ErrorMessage*>(message))
        reportErrorMessage(*errorMessage);
}

void PellixInterface::processInbound(const HostMessage& hostMessage, std::u16string& xml) {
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
    const std::u16string payload =
        hostMessage.payload != nullptr ? ownText(hostMessage.payload) : u"";
    try {
        converter.convertPayload(std::u16string(kind), payload, xml);
    } catch (...) {
        // A payload the converter cannot take is delivered as received.
        xml.clear();
    }
}

void PellixInterface::reportErrorMessage(const api5::ErrorMessage& message) {
    using api5::ErrorMessage;
    const std::u16string error = StringUtils::AsNative(
        brokerText(message, &ErrorMessage::GetErrorSize, &ErrorMessage::GetError));
    const std::u16string fault = StringUtils::AsNative(
        brokerText(message, &ErrorMessage::GetFaultSize, &ErrorMessage::GetFault));
    logLine(kWarn, kSessionCategory, u"Pellix error message recevied, Error type: %s, Fault: %s",
            error.c_str(), fault.c_str());
}

}  // namespace pellix

namespace tamsa::PellixWrapper {

MyMessageListener& MyMessageListener::instance() {
    static MyMessageListener* const listener = new MyMessageListener();
    return *listener;
}

MyErrorMessageListener& MyErrorMessageListener::instance() {
    static MyErrorMessageListener* const listener = new MyErrorMessageListener();
    return *listener;
}

// The listeners hold the session for the whole delivery: a closePellix meanwhile (from another
// thread, or from the host's callback) cannot free it under them. Nothing escapes to the broker.
void MyMessageListener::OnMessage(tamsa::pellix::api5::PellixMessage* message) {
    try {
        if (std::shared_ptr<::pellix::PellixInterface> session = ::pellix::PellixInterface::active())
            session->onSuiteMessage(message);
    } catch (...) {
    }
}

void MyErrorMessageListener::OnMessage(tamsa::pellix::api5::PellixMessage* message) {
    try {
        if (std::shared_ptr<::pellix::PellixInterface> session = ::pellix::PellixInterface::active())
            session->onErrorMessage(message);
    } catch (...) {
    }
}

}  // namespace tamsa::PellixWrapper
