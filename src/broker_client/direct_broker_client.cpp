#include "broker_client/direct_broker_client.h"

#include <algorithm>
#include <new>
#include <typeinfo>

#include "broker_client/broker_text.h"
#include "broker_client/listeners.h"
#include "pellix_broker/message_texts.h"
#include "broker_client/process_events.h"
#include "pellix_broker/endpoint_changes.h"
#include "pellix_broker/send_room.h"
#include "util/per_thread.h"
#include "util/utf_codec.h"

namespace pellix::broker {
namespace {

namespace api5 = tamsa::pellix::api5;

class DirectNative;
const DirectNative* asDirect(const EndPoint::Native* native);

// The library's endpoint, shared by every copy of ours.
class DirectNative final : public EndPoint::Native {
public:
    explicit DirectNative(const api5::EndPoint& endpoint) : endpoint(endpoint) {}
    bool equals(const Native& other) const override {
        const DirectNative* const direct = asDirect(&other);
        return direct != nullptr && direct->endpoint == endpoint;
    }
    const api5::EndPoint endpoint;
};

// The class is final: a look at the dynamic type answers what a dynamic_cast would, without
// the walk through the class hierarchy that each send and delivery would pay for several times.
const DirectNative* asDirect(const EndPoint::Native* native) {
    return native != nullptr && typeid(*native) == typeid(DirectNative) ? static_cast<const DirectNative*>(native)
                                                                         : nullptr;
}

// The target of the process's listeners and refresh callback.
std::atomic<BrokerEvents*>& processEvents = ProcessEvents::target();

void onRefreshed() {
    try {
        if (BrokerEvents* events = processEvents.load(std::memory_order_acquire))
            events->onEndPointsRefreshed();
    } catch (...) {
    }
}

bool isErrorType(const api5::PellixMessage& message) {
    static const std::string* const kErrorType = new std::string(api5::ErrorMessage::TYPE);
    return brokerTextEquals(message, &api5::PellixMessage::GetTypeSize, &api5::PellixMessage::GetType,
                            *kErrorType);
}

// The sources of consecutive deliveries are mostly one peer: its wrapped endpoint is kept per
// thread and handed out again while the library's endpoint is the same.
EndPoint wrapSource(const api5::EndPoint& source) {
    struct Last {
        api5::EndPoint library;
        EndPoint wrapped;
    };
    Last& last = perThread<Last, Last>();
    if (last.wrapped.native() == nullptr || !(last.library == source)) {
        last.wrapped = DirectBrokerClient::wrap(source);
        last.library = source;
    }
    return last.wrapped;
}

// A delivered message, seen through the library's own classes. A message is an error message
// when it carries the error type and is one; a suite message when it carries any other type.
class DirectInboundMessage final : public InboundMessage {
public:
    explicit DirectInboundMessage(const api5::PellixMessage& message) : message_(message) {
        if (isErrorType(message)) {
            error_ = dynamic_cast<const api5::ErrorMessage*>(&message);
            kind_ = error_ != nullptr ? Kind::Error : Kind::Other;
        } else {
            // The library delivers its own class: a derived one takes the full cast.
            suite_ = typeid(message) == typeid(api5::SuiteMessage) ? static_cast<const api5::SuiteMessage*>(&message)
                                                                   : dynamic_cast<const api5::SuiteMessage*>(&message);
            kind_ = suite_ != nullptr ? Kind::Suite : Kind::Other;
        }
    }

    Kind kind() const override { return kind_; }
    std::string type() const override { return typeOf(message_); }
    std::string_view typeView(std::string&) const override { return bus::MessageTexts::type(message_); }
    std::string headerAppId() const override {
        return brokerText(message_, &api5::PellixMessage::GetAppIdSize, &api5::PellixMessage::GetAppId);
    }
    std::string headerAppVersion() const override {
        return brokerText(message_, &api5::PellixMessage::GetAppVersionSize,
                          &api5::PellixMessage::GetAppVersion);
    }
    std::string payload() const override { return suite_ != nullptr ? payloadOf(*suite_) : std::string(); }
    std::string_view payloadView(std::string&) const override {
        return suite_ != nullptr ? std::string_view(bus::MessageTexts::payload(*suite_)) : std::string_view();
    }
    EndPoint source() const override {
        return suite_ != nullptr ? wrapSource(bus::MessageTexts::source(*suite_)) : EndPoint();
    }
    size_t destinationCount() const override {
        return suite_ != nullptr ? suite_->GetDestinationCount() : 0;
    }
    void destinationAppIdsInto(size_t max, std::vector<std::string>& appIds) const override {
        appIds.clear();
        if (suite_ == nullptr) return;
        // Read where the message holds them: no copy of the endpoints, no list of its own.
        const std::vector<api5::EndPoint>& destinations = bus::MessageTexts::destinations(*suite_);
        const size_t wanted = std::min(destinations.size(), max);
        for (size_t i = 0; i < wanted; ++i) appIds.push_back(bus::MessageTexts::appId(destinations[i]));
    }
    std::vector<std::string> destinationAppIds(size_t max) const override {
        std::vector<std::string> appIds;
        const size_t count = destinationCount();
        if (count == 0 || max == 0) return appIds;
        // The library fills all of them; most messages name one, which needs no list.
        api5::EndPoint one;
        std::vector<api5::EndPoint> several(count > 1 ? count : 0);
        api5::EndPoint* const destinations = count > 1 ? several.data() : &one;
        suite_->GetDestinations(destinations);
        const size_t wanted = std::min(count, max);
        appIds.reserve(wanted);
        for (size_t i = 0; i < wanted; ++i) appIds.push_back(appIdOf(destinations[i]));
        return appIds;
    }
    std::string error() const override {
        return error_ != nullptr ? brokerText(*error_, &api5::ErrorMessage::GetErrorSize,
                                              &api5::ErrorMessage::GetError)
                                 : std::string();
    }
    std::string fault() const override {
        return error_ != nullptr ? brokerText(*error_, &api5::ErrorMessage::GetFaultSize,
                                              &api5::ErrorMessage::GetFault)
                                 : std::string();
    }

private:
    const api5::PellixMessage& message_;
    const api5::SuiteMessage* suite_ = nullptr;
    const api5::ErrorMessage* error_ = nullptr;
    Kind kind_ = Kind::Other;
};

}  // namespace

const api5::EndPoint& DirectBrokerClient::libraryEndPoint(const EndPoint& endpoint) {
    static const api5::EndPoint* const empty = new api5::EndPoint();
    const DirectNative* const direct = asDirect(endpoint.native());
    return direct != nullptr ? direct->endpoint : *empty;
}

EndPoint DirectBrokerClient::wrap(const api5::EndPoint& endpoint) {
    return EndPoint(appIdOf(endpoint), appVersionOf(endpoint), std::make_shared<const DirectNative>(endpoint));
}

// --- the application controller

int DirectBrokerClient::obtainController(bool& obtained) {
    api5::IPellixController* controller = nullptr;
    const int result = api5::IPellixController::GetInstance(&controller);
    controller_ = controller;
    obtained = controller != nullptr;
    return result;
}

void DirectBrokerClient::releaseController() {
    api5::IPellixController::ReleaseInstance();
    controller_ = nullptr;
}

bool DirectBrokerClient::launchApp(const char* appId, bool option, const char* parameters) {
    api5::IPellixController* const controller = controller_.load();
    return controller != nullptr && controller->LaunchApp(appId, option, parameters);
}

bool DirectBrokerClient::isAppInstalled(const char* appId) {
    api5::IPellixController* const controller = controller_.load();
    return controller != nullptr && controller->IsAppInstalled(appId);
}

bool DirectBrokerClient::isAppRunning(const char* appId) {
    api5::IPellixController* const controller = controller_.load();
    return controller != nullptr && controller->IsAppRunning(appId);
}

std::optional<std::string> DirectBrokerClient::appPath(const char* appId) {
    api5::IPellixController* const controller = controller_.load();
    char* path = nullptr;
    if (controller == nullptr || !controller->GetAppPath(appId, &path)) return std::nullopt;
    if (path == nullptr) return std::string();
    // Given back on every way out, a failed copy included.
    struct Release {
        api5::IPellixController* controller;
        char* path;
        ~Release() { controller->ReleaseAppPath(path); }
    } release{controller, path};
    return std::string(path);
}

int DirectBrokerClient::processId(const char* appId) {
    api5::IPellixController* const controller = controller_.load();
    return controller != nullptr ? controller->GetProcessId(appId) : 0;
}

// --- the message dispatcher

int DirectBrokerClient::setConfig(const char* appId, const char* appVersion) {
    return api5::IPellixMessageDispatcher::SetConfig(appId, appVersion);
}

int DirectBrokerClient::obtainDispatcher(bool& obtained) {
    Known& held = known();
    {
        std::lock_guard<std::mutex> guard(held.mutex);
        forgetKnownList(held);
    }
    api5::IPellixMessageDispatcher* dispatcher = nullptr;
    const int result = api5::IPellixMessageDispatcher::GetInstance(&dispatcher);
    {
        std::lock_guard<std::mutex> guard(held.mutex);
        held.current = dispatcher;
    }
    forgetOwnEndPoint();
    dispatcher_ = dispatcher;
    obtained = dispatcher != nullptr;
    return result;
}

void DirectBrokerClient::attach(BrokerEvents& events) {
    api5::IPellixMessageDispatcher* const dispatcher = dispatcher_.load();
    if (dispatcher == nullptr) return;
    ProcessEvents::setTarget(events);
    dispatcher->AddMessageListener(&tamsa::PellixWrapper::MyMessageListener::instance());
    dispatcher->AddErrorListener(&tamsa::PellixWrapper::MyErrorMessageListener::instance());
    dispatcher->AddRefreshCallback(&onRefreshed, nullptr);
}

void DirectBrokerClient::detach() {
    api5::IPellixMessageDispatcher* const dispatcher = dispatcher_.load();
    if (dispatcher == nullptr) return;
    dispatcher->RemoveMessageListener(&tamsa::PellixWrapper::MyMessageListener::instance());
    dispatcher->RemoveErrorListener(&tamsa::PellixWrapper::MyErrorMessageListener::instance());
    dispatcher->RemoveRefreshCallback(&onRefreshed, nullptr);
}

void DirectBrokerClient::releaseDispatcher() {
    dispatcher_ = nullptr;
    forgetOwnEndPoint();
    {
        Known& held = known();
        std::lock_guard<std::mutex> guard(held.mutex);
        forgetKnownList(held);
        held.current = nullptr;
    }
    api5::IPellixMessageDispatcher::ReleaseInstance();
}

void DirectBrokerClient::forgetOwnEndPoint() {
    std::lock_guard<std::mutex> guard(ownMutex_);
    own_ = EndPoint();
}

bool DirectBrokerClient::isReady() {
    api5::IPellixMessageDispatcher* const dispatcher = dispatcher_.load();
    return dispatcher != nullptr && dispatcher->IsReady();
}

void DirectBrokerClient::refreshEndPoints() {
    if (api5::IPellixMessageDispatcher* const dispatcher = dispatcher_.load()) dispatcher->RefreshEndPoints();
}

EndPoint DirectBrokerClient::ownEndPoint() {
    api5::IPellixMessageDispatcher* const dispatcher = dispatcher_.load();
    if (dispatcher == nullptr) return EndPoint();
    std::lock_guard<std::mutex> guard(ownMutex_);
    if (own_.native() == nullptr) {
        EndPoint own = wrap(dispatcher->GetOwnEndPoint());
        // A library that is not attached yet answers an empty one: asked again next time.
        if (own.appId().empty()) return own;
        own_ = std::move(own);
    }
    return own_;
}

std::vector<EndPoint> DirectBrokerClient::endPointsOf(const std::string& appId,
                                                      const std::string& appVersion) {
    api5::IPellixMessageDispatcher* const dispatcher = dispatcher_.load();
    if (dispatcher == nullptr) return {};
    const auto matches = [&](const KnownList& index) {
        std::vector<EndPoint> found;
        const auto ofApp = index.byApp.find(appId);
        if (ofApp == index.byApp.end()) return found;
        for (const EndPoint& endpoint : ofApp->second)
            if (appVersion.empty() || endpoint.appVersion() == appVersion) found.push_back(endpoint);
        return found;
    };
    // While the library counts no change, the list held is the one it would hand out.
    const bool counted = PellixMessage5EndPointChanges != nullptr;
    const uint64_t changes = counted ? PellixMessage5EndPointChanges() : 0;
    Known& held = known();
    KnownList& kept = held.list;
    if (counted) {
        std::lock_guard<std::mutex> guard(held.mutex);
        if (dispatcher == kept.from && kept.count != 0 && changes == kept.changes) return matches(kept);
    }
    api5::EndPoint* list = nullptr;
    size_t count = 0;
    dispatcher->GetEndPoints(&list, &count);
    std::lock_guard<std::mutex> guard(held.mutex);
    if (list == nullptr || count == 0) {
        forgetKnownList(held);
        return {};
    }
    if (dispatcher == kept.from && list == kept.array && count == kept.count) {
        // The list held: its index answers. The array stays held once, not twice.
        dispatcher->ReleaseEndPoints(list);
        kept.changes = changes;
        return matches(kept);
    }
    KnownList fresh{dispatcher, list, count, changes, {}};
    for (size_t i = 0; i < count; ++i) {
        std::string id = appIdOf(list[i]);
        auto& versions = fresh.byApp[id];
        versions.emplace_back(std::move(id), appVersionOf(list[i]), std::make_shared<const DirectNative>(list[i]));
    }
    if (dispatcher != held.current) {
        // Released meanwhile: its list goes back at once.
        dispatcher->ReleaseEndPoints(list);
        return matches(fresh);
    }
    forgetKnownList(held);
    kept = std::move(fresh);
    return matches(kept);
}

DirectBrokerClient::Known& DirectBrokerClient::known() {
    static Known* const held = new Known();  // never destroyed: clients may outlive static teardown
    return *held;
}

void DirectBrokerClient::forgetKnownList(Known& known) {
    KnownList& list = known.list;
    if (list.from != nullptr && list.count != 0) list.from->ReleaseEndPoints(list.array);
    list = KnownList();
}

void DirectBrokerClient::awaitSendRoom(const OutboundMessage& message) {
    if (PellixMessage5AwaitSendRoom == nullptr || dispatcher_.load() == nullptr) return;
    // About the body: the texts and, for each endpoint, its three.
    const size_t count = message.destinations.size();
    const size_t bodyBytes = message.type.size() + message.payloadBytes + 160 * (count + 2);
    try {
        if (count <= 1) {
            PellixMessage5AwaitSendRoom(bodyBytes, count == 1 ? &libraryEndPoint(message.destinations.front()) : nullptr,
                                        count);
            return;
        }
        std::vector<api5::EndPoint> destinations;
        destinations.reserve(count);
        for (const broker::EndPoint& destination : message.destinations)
            destinations.push_back(libraryEndPoint(destination));
        PellixMessage5AwaitSendRoom(bodyBytes, destinations.data(), count);
    } catch (...) {
    }
}

namespace {

// Lends the host's payload to a library message for the length of a send: our own message
// classes let the bus library write it, converted, straight into the bus message once it has
// checked its size, so that nothing of the payload's size exists before the check and no
// converted copy exists besides the bus message's.
class LentPayload {
public:
    LentPayload(const OutboundMessage& message, api5::SuiteMessage& into) : message_(into) {
        text_.bytes = message.payloadBytes;
        // Never past the bytes promised: a count that disagreed with the text would make a
        // payload the receiver refuses, not a write out of the bus message's buffer.
        text_.write = [](const void* context, char* out) {
            const auto* self = static_cast<const LentPayload*>(context);
            const size_t written = utf::writeUtf8(self->payload_, out, self->text_.bytes);
            std::fill(out + written, out + self->text_.bytes, '\0');
        };
        text_.context = this;
        payload_ = message.payload;
        bus::MessageTexts::lend(message_, &text_);
    }
    ~LentPayload() { bus::MessageTexts::lend(message_, nullptr); }
    LentPayload(const LentPayload&) = delete;
    LentPayload& operator=(const LentPayload&) = delete;

private:
    api5::SuiteMessage& message_;
    std::u16string_view payload_;
    bus::LentText text_;
};

// The library message of a send, which the thread's sends fill anew one after the other, so
// that its type and its destination list keep their room; a send made while another is under
// way on the thread finds it taken and makes its own. Between sends it holds no endpoint.
class SendMessage {
public:
    explicit SendMessage(const std::string& type) : own_(kept().busy ? std::make_unique<Kept>() : nullptr) {
        Kept& in = own_ ? *own_ : kept();
        message_ = &in.message;
        bus::MessageTexts::type(*message_) = type.c_str();  // up to its first NUL, as constructed
        in.busy = true;
    }
    ~SendMessage() {
        if (own_) return;
        message_->SetSource(api5::EndPoint());
        bus::MessageTexts::destinations(*message_).clear();
        kept().busy = false;
    }
    SendMessage(const SendMessage&) = delete;
    SendMessage& operator=(const SendMessage&) = delete;
    api5::SuiteMessage& message() { return *message_; }

private:
    struct Kept {
        api5::SuiteMessage message{""};
        bool busy = false;
    };
    static Kept& kept() { return perThread<Kept, Kept>(); }
    std::unique_ptr<Kept> own_;
    api5::SuiteMessage* message_ = nullptr;
};

}  // namespace

bool DirectBrokerClient::send(OutboundMessage& message) {
    api5::IPellixMessageDispatcher* const dispatcher = dispatcher_.load();
    if (dispatcher == nullptr) return false;
    try {
        SendMessage sending(message.type);
        api5::SuiteMessage& suiteMessage = sending.message();
        suiteMessage.SetSource(libraryEndPoint(message.source));
        const LentPayload lent(message, suiteMessage);
        const size_t count = message.destinations.size();
        if (count == 1) {
            suiteMessage.SetDestinations(&libraryEndPoint(message.destinations.front()), 1);
        } else if (count > 1) {
            std::vector<api5::EndPoint> destinations;
            destinations.reserve(count);
            for (const broker::EndPoint& destination : message.destinations)
                destinations.push_back(libraryEndPoint(destination));
            suiteMessage.SetDestinations(destinations.data(), destinations.size());
        }
        dispatcher->Send(&suiteMessage);
    } catch (...) {
        return false;
    }
    return true;
}

std::string DirectBrokerClient::lastError() {
    const size_t size = api5::IPellixMessageDispatcher::GetLastErrorSize();
    if (size <= 1) return {};
    std::string text(size, '\0');
    if (!api5::IPellixMessageDispatcher::GetLastError(text.data(), size)) return {};
    text.resize(size - 1);
    return text;
}

}  // namespace pellix::broker

namespace tamsa::PellixWrapper {

using ::pellix::broker::processEvents;

MyMessageListener& MyMessageListener::instance() {
    static MyMessageListener* const listener = new MyMessageListener();
    return *listener;
}

MyErrorMessageListener& MyErrorMessageListener::instance() {
    static MyErrorMessageListener* const listener = new MyErrorMessageListener();
    return *listener;
}

// Nothing escapes to the broker.
void MyMessageListener::OnMessage(tamsa::pellix::api5::PellixMessage* message) {
    try {
        ::pellix::broker::BrokerEvents* const events = processEvents.load(std::memory_order_acquire);
        if (message == nullptr || events == nullptr) return;
        const ::pellix::broker::DirectInboundMessage inbound(*message);
        events->onMessage(inbound);
    } catch (...) {
    }
}

void MyErrorMessageListener::OnMessage(tamsa::pellix::api5::PellixMessage* message) {
    try {
        ::pellix::broker::BrokerEvents* const events = processEvents.load(std::memory_order_acquire);
        if (message == nullptr || events == nullptr) return;
        const ::pellix::broker::DirectInboundMessage inbound(*message);
        events->onErrorMessage(inbound);
    } catch (...) {
    }
}

}  // namespace tamsa::PellixWrapper
