/*
 * Turns each client call into calls of the bridge's C functions, and their results back into C++
 * values. Plain answers come through out-parameters, while texts, lists and endpoints are pushed
 * into sinks whose context pointer is the object being filled. Deliveries run the other way:
 * attach sets the process-wide target, then registers three functions that forward to it.
 * Endpoints the bridge hands over are owned here and freed with their last copy, and the client's
 * own endpoint is cached under a mutex until the dispatcher is obtained anew or released.
 */
#include "broker_client/win32/bridge_broker_client.h"

#include <atomic>

#include "broker_client/process_events.h"
#include "broker_client/win32/msvc_bridge.h"
#include "host_log/log.h"
#include "util/string_utils.h"

namespace pellix::broker {
namespace {

static_assert(kBridgeMismatch == PXB_MISMATCH, "the bridge's refusal is the code obtainDispatcher gives");

// The sinks and event functions below are called from the bridge's code, which was built for
// another C++ ABI: no exception of ours may leave them.

void __cdecl appendText(void* context, const char* text, size_t length) {
    // Replaces the text, despite the name: called twice, it keeps the last one. If the allocation
    // fails, the string stays as it was, so the caller sees an empty text.
    try {
        static_cast<std::string*>(context)->assign(text, length);
    } catch (...) {
    }
}

void __cdecl appendToList(void* context, const char* text, size_t length) {
    // Runs once per item and keeps their order; an item that cannot be stored is left out and the
    // following ones still arrive.
    try {
        static_cast<std::vector<std::string>*>(context)->emplace_back(text, length);
    } catch (...) {
    }
}

// Widens byte by byte, which is right for ASCII only. The unsigned cast stops sign extension: byte
// 0xE9 becomes 0x00E9, not 0xFFE9. Null gives an empty text.
std::u16string widened(const char* ascii) {
    std::u16string text;
    for (; ascii != nullptr && *ascii != '\0'; ++ascii) text.push_back(static_cast<unsigned char>(*ascii));
    return text;
}

void __cdecl reportFault(const char* operation, unsigned long code) {
    try {
        const std::u16string name = widened(operation);
        // The format is UTF-16, so its %s needs the widened name, and %08X needs an unsigned int.
        logLine(kError, kSessionCategory, u"Broker library call %s raised exception 0x%08X", name.c_str(),
                static_cast<unsigned int>(code));
    } catch (...) {
    }
}

void __cdecl reportProblem(const char* reason) {
    try {
        const std::u16string text = widened(reason);
        logLine(kError, kSessionCategory, u"The broker libraries do not match this wrapper: %s", text.c_str());
    } catch (...) {
    }
}

// The library's endpoint, copied into the bridge's memory; shared by every copy of ours.
class BridgeNative final : public EndPoint::Native {
public:
    // Takes ownership of the handle; the destructor frees it.
    explicit BridgeNative(PxbEndPoint* endpoint) : endpoint(endpoint) {}
    ~BridgeNative() override { pxb_endpoint_free(endpoint); }
    // A copy would free the same handle twice; sharing goes through the shared pointer in
    // EndPoint.
    BridgeNative(const BridgeNative&) = delete;
    BridgeNative& operator=(const BridgeNative&) = delete;
    // A native of another implementation is unequal, and so is one the bridge fails to compare.
    bool equals(const Native& other) const override {
        const auto* bridged = dynamic_cast<const BridgeNative*>(&other);
        if (bridged == nullptr) return false;
        int equal = 0;
        return pxb_endpoint_equals(endpoint, bridged->endpoint, &equal) == PXB_OK && equal != 0;
    }
    PxbEndPoint* const endpoint;
};

// Borrowed: valid only while some copy of the endpoint lives. Null for an empty endpoint or one of
// another implementation.
const PxbEndPoint* bridgeEndPoint(const EndPoint& endpoint) {
    const auto* bridged = dynamic_cast<const BridgeNative*>(endpoint.native());
    return bridged != nullptr ? bridged->endpoint : nullptr;
}

// Collects endpoints the bridge hands over, optionally only those of one app id and version.
struct EndPointCollector {
    // Null filters take everything. With app id "viewer" and an empty version, both viewer 1.0 and
    // viewer 2.0 are taken; with version "2.0", only the second. The strings are borrowed and must
    // outlive the collection.
    const std::string* appId = nullptr;
    const std::string* appVersion = nullptr;
    std::vector<EndPoint> found;

    static void __cdecl take(void* context, PxbEndPoint* endpoint, const char* appId, size_t appIdLength,
                             const char* appVersion, size_t appVersionLength) {
        auto* self = static_cast<EndPointCollector*>(context);
        try {
            // Owned from here on, whatever happens next.
            auto native = std::make_shared<const BridgeNative>(endpoint);
            // Cleared so that a throw further down does not make the catch block free what the
            // shared pointer already frees.
            endpoint = nullptr;
            const std::string_view id(appId, appIdLength);
            const std::string_view version(appVersion, appVersionLength);
            // Leaving here drops the last reference, which frees the rejected endpoint.
            if (self->appId != nullptr && id != *self->appId) return;
            if (self->appVersion != nullptr && !self->appVersion->empty() && version != *self->appVersion)
                return;
            self->found.emplace_back(std::string(id), std::string(version), std::move(native));
        } catch (...) {
            // Still set only if make_shared threw, when nothing owned the endpoint yet.
            pxb_endpoint_free(endpoint);
        }
    }
};

// A delivered message, read through the bridge for the length of the delivery.
class BridgeInboundMessage final : public InboundMessage {
public:
    explicit BridgeInboundMessage(const PxbMessage* message) : message_(message) {}

    Kind kind() const override {
        switch (pxb_message_kind(message_)) {
            case PXB_SUITE_MESSAGE: return Kind::Suite;
            case PXB_ERROR_MESSAGE: return Kind::Error;
            default: return Kind::Other;
        }
    }
    std::string type() const override { return text(PXB_TYPE); }
    std::string headerAppId() const override { return text(PXB_HEADER_APP_ID); }
    std::string headerAppVersion() const override { return text(PXB_HEADER_APP_VERSION); }
    std::string payload() const override { return text(PXB_PAYLOAD); }
    EndPoint source() const override {
        EndPointCollector collector;
        pxb_message_source(message_, &EndPointCollector::take, &collector);
        return collector.found.empty() ? EndPoint() : collector.found.front();
    }
    size_t destinationCount() const override {
        // Stays 0 if the bridge writes no count.
        size_t count = 0;
        pxb_message_destination_count(message_, &count);
        return count;
    }
    std::vector<std::string> destinationAppIds(size_t max) const override {
        std::vector<std::string> appIds;
        pxb_message_destination_app_ids(message_, max, &appendToList, &appIds);
        return appIds;
    }
    std::string error() const override { return text(PXB_ERROR); }
    std::string fault() const override { return text(PXB_FAULT_TEXT); }

private:
    // The status is not looked at: a text that could not be read and an empty one look the same to
    // the caller.
    std::string text(int which) const {
        std::string value;
        pxb_message_text(message_, which, &appendText, &value);
        return value;
    }
    const PxbMessage* message_;
};

// The target of the bridge's listeners and refresh callback.
std::atomic<BrokerEvents*>& processEvents = ProcessEvents::target();

void __cdecl onMessage(void*, const PxbMessage* message) {
    try {
        // The acquire pairs with the release in setTarget, so this thread sees the target fully
        // built. Before the first attach it is null and the message is dropped.
        if (BrokerEvents* events = processEvents.load(std::memory_order_acquire)) {
            // Lives on the stack and borrows the message: a handler must copy what it needs before
            // it returns.
            const BridgeInboundMessage inbound(message);
            events->onMessage(inbound);
        }
    } catch (...) {
    }
}

void __cdecl onErrorMessage(void*, const PxbMessage* message) {
    try {
        if (BrokerEvents* events = processEvents.load(std::memory_order_acquire)) {
            const BridgeInboundMessage inbound(message);
            events->onErrorMessage(inbound);
        }
    } catch (...) {
    }
}

void __cdecl onRefreshed(void*) {
    try {
        if (BrokerEvents* events = processEvents.load(std::memory_order_acquire)) events->onEndPointsRefreshed();
    } catch (...) {
    }
}

}  // namespace

BridgeBrokerClient::BridgeBrokerClient() {
    pxb_set_fault_reporter(&reportFault);
    pxb_set_problem_reporter(&reportProblem);
}

// --- the application controller

int BridgeBrokerClient::obtainController(bool& obtained) {
    // If the bridge writes neither value, the caller gets code 0 with obtained false, so code 0
    // alone does not mean a controller is held.
    int code = 0;
    int got = 0;
    pxb_controller_obtain(&code, &got);
    obtained = got != 0;
    return code;
}

void BridgeBrokerClient::releaseController() { pxb_controller_release(); }

bool BridgeBrokerClient::launchApp(const char* appId, bool option, const char* parameters) {
    int answer = 0;
    // True needs both: the call went through and the library said yes. A failed call therefore
    // reads as no, here and in the queries below.
    return pxb_launch_app(appId, option ? 1 : 0, parameters, &answer) == PXB_OK && answer != 0;
}

bool BridgeBrokerClient::isAppInstalled(const char* appId) {
    int answer = 0;
    return pxb_is_app_installed(appId, &answer) == PXB_OK && answer != 0;
}

bool BridgeBrokerClient::isAppRunning(const char* appId) {
    int answer = 0;
    return pxb_is_app_running(appId, &answer) == PXB_OK && answer != 0;
}

std::optional<std::string> BridgeBrokerClient::appPath(const char* appId) {
    std::string path;
    int found = 0;
    // A library that raised after handing out the text still gave it: the path is kept.
    pxb_app_path(appId, &found, &appendText, &path);
    // Decided by the flag and not by the text, so an empty path that was found differs from none.
    if (found == 0) return std::nullopt;
    return path;
}

int BridgeBrokerClient::processId(const char* appId) {
    int answer = 0;
    return pxb_process_id(appId, &answer) == PXB_OK ? answer : 0;
}

// --- the message dispatcher

int BridgeBrokerClient::setConfig(const char* appId, const char* appVersion) {
    int code = 0;
    pxb_set_config(appId, appVersion, &code);
    return code;
}

int BridgeBrokerClient::obtainDispatcher(bool& obtained) {
    int code = 0;
    int got = 0;
    // Dropped before the new attachment exists, so that the previous one's endpoint is not served
    // for it.
    forgetOwnEndPoint();
    const int status = pxb_dispatcher_obtain(&code, &got);
    obtained = got != 0;
    // The bridge has said why (reportProblem); no dispatcher is kept, whatever GetInstance answered.
    if (status == PXB_MISMATCH) return kBridgeMismatch;
    // The exchange lets one caller through per client. Coming after the mismatch check, it is not
    // used up by a refused attempt.
    if (!formsLogged_.exchange(true)) {
        std::string forms;
        pxb_bound_forms(&appendText, &forms);
        logLine(kDebug, kSessionCategory, u"Broker library forms: %s", widened(forms.c_str()).c_str());
    }
    return code;
}

void BridgeBrokerClient::attach(BrokerEvents& events) {
    // Set before registering: a message may arrive as soon as the listeners are known, and without
    // a target it would be dropped.
    ProcessEvents::setTarget(events);
    const PxbEvents bridgeEvents{&onMessage, &onErrorMessage, &onRefreshed, nullptr};
    pxb_attach(&bridgeEvents);
}

void BridgeBrokerClient::detach() { pxb_detach(); }

void BridgeBrokerClient::releaseDispatcher() {
    forgetOwnEndPoint();
    pxb_dispatcher_release();
}

void BridgeBrokerClient::forgetOwnEndPoint() {
    std::lock_guard<std::mutex> guard(ownMutex_);
    // Copies already handed out keep their native endpoint alive.
    own_ = EndPoint();
}

bool BridgeBrokerClient::isReady() {
    int answer = 0;
    return pxb_is_ready(&answer) == PXB_OK && answer != 0;
}

void BridgeBrokerClient::refreshEndPoints() { pxb_refresh_endpoints(); }

EndPoint BridgeBrokerClient::ownEndPoint() {
    // Held across the bridge call, so concurrent callers ask the library once. The mutex is not
    // recursive: nothing reached from that call may come back here or to forgetOwnEndPoint.
    std::lock_guard<std::mutex> guard(ownMutex_);
    if (own_.native() == nullptr) {
        EndPointCollector collector;
        pxb_own_endpoint(&EndPointCollector::take, &collector);
        if (collector.found.empty()) return EndPoint();
        // A library that is not attached yet answers an empty one: asked again next time.
        if (collector.found.front().appId().empty()) return collector.found.front();
        own_ = collector.found.front();
    }
    return own_;
}

std::vector<EndPoint> BridgeBrokerClient::endPointsOf(const std::string& appId, const std::string& appVersion) {
    EndPointCollector collector;
    collector.appId = &appId;
    collector.appVersion = &appVersion;
    pxb_endpoints(&EndPointCollector::take, &collector);
    // A member is not moved implicitly on return; without the move the whole list would be copied.
    return std::move(collector.found);
}

bool BridgeBrokerClient::send(OutboundMessage& message) {
    // Borrowed handles, kept alive by message.destinations during the call. Sending is all or
    // nothing: with one unusable destination among three, none is sent to.
    std::vector<const PxbEndPoint*> destinations;
    destinations.reserve(message.destinations.size());
    for (const EndPoint& destination : message.destinations) {
        const PxbEndPoint* endpoint = bridgeEndPoint(destination);
        // An endpoint the bridge did not hand out cannot be addressed.
        if (endpoint == nullptr) return false;
        destinations.push_back(endpoint);
    }
    // The library copies the payload it is given: the conversion cannot go any further.
    const std::string payload = StringUtils::AsUtf8(message.payload);
    // Unlike a destination, a source without a bridge endpoint does not stop the send: it is
    // passed as null.
    return pxb_send(message.type.c_str(), payload.c_str(), bridgeEndPoint(message.source),
                    destinations.data(), destinations.size()) == PXB_OK;
}

std::string BridgeBrokerClient::lastError() {
    std::string problem;
    pxb_last_problem(&appendText, &problem);
    return problem;
}

}  // namespace pellix::broker
