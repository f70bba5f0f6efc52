// The broker client libraries as a Microsoft-built caller sees them. This one file is compiled
// by clang in MSVC mode (freestanding: no system header), so that every call below follows the
// Microsoft C++ ABI: decorated names, thiscall members, the libraries' vtable slots, return
// slots for classes returned by value. msvc_bridge.h is all the rest of the DLL sees.
//
// Rules kept here:
// - Each library call runs inside __try/__except: an exception raised in the library ends the
//   call, is reported, and never unwinds into code of the other compiler.
// - Message kinds are told apart by their type text, never by the libraries' type information.
// - What the library hands out (endpoint arrays, path texts) is copied and given back at once.
// - The sizes this file must know are below, in one place, and are checked at connect.
#include "msvc_bridge.h"

typedef __SIZE_TYPE__ size_t;

extern "C" {
__declspec(dllimport) void* __cdecl malloc(size_t size);
__declspec(dllimport) void __cdecl free(void* block);
__declspec(dllimport) size_t __cdecl strlen(const char* text);
__declspec(dllimport) int __cdecl strcmp(const char* a, const char* b);
__declspec(dllimport) void* __cdecl memset(void* to, int value, size_t size);
__declspec(dllimport) int __cdecl _snprintf(char* buffer, size_t size, const char* format, ...);
}

inline void* operator new(size_t, void* place) noexcept { return place; }

namespace {

// The sizes the bridge relies on. An endpoint array's stride must be the library's own size of
// an endpoint exactly; a message the bridge constructs must fit its reserve.
constexpr size_t kEndPointStride = 12;
constexpr size_t kMessageReserve = 512;
// Probes construct into this much pattern-filled memory, so that a larger object shows.
constexpr size_t kProbeSpan = 4096;

}  // namespace

namespace tamsa {
namespace pellix {
namespace api5 {

enum PellixMessageErrorCode {};
enum PellixControlErrorCode {};

class __declspec(dllimport) EndPoint {
public:
    EndPoint();
    EndPoint(const EndPoint& other);
    ~EndPoint();
    EndPoint& operator=(const EndPoint& other);
    bool operator==(const EndPoint& other) const;
    size_t GetAppIdSize() const;
    bool GetAppId(char* buffer, size_t size) const;
    size_t GetAppVersionSize() const;
    bool GetAppVersion(char* buffer, size_t size) const;

private:
    alignas(4) unsigned char storage_[kEndPointStride];
};

class __declspec(dllimport) PellixMessage {
public:
    virtual ~PellixMessage();
    size_t GetTypeSize() const;
    bool GetType(char* buffer, size_t size) const;
    size_t GetAppIdSize() const;
    bool GetAppId(char* buffer, size_t size) const;
    size_t GetAppVersionSize() const;
    bool GetAppVersion(char* buffer, size_t size) const;
};

class __declspec(dllimport) SuiteMessage : public PellixMessage {
public:
    explicit SuiteMessage(const char* type);
    virtual ~SuiteMessage();
    void SetPayload(const char* payload);
    size_t GetPayloadSize() const;
    bool GetPayload(char* buffer, size_t size) const;
    void SetSource(const EndPoint& source);
    EndPoint GetSource() const;
    void SetDestinations(const EndPoint* destinations, size_t count);
    size_t GetDestinationCount() const;
    void GetDestinations(EndPoint* destinations) const;
};

class __declspec(dllimport) ErrorMessage : public PellixMessage {
public:
    static const char* const TYPE;
    size_t GetErrorSize() const;
    bool GetError(char* buffer, size_t size) const;
    size_t GetFaultSize() const;
    bool GetFault(char* buffer, size_t size) const;
};

class IPellixMessageListener {
public:
    virtual void OnMessage(PellixMessage* message) = 0;
};

typedef void (*RefreshCallback)();

// The slots the wrapper calls, and those before them that keep their places, in the
// library's order; later slots are left out.
class __declspec(dllimport) IPellixMessageDispatcher {
public:
    static PellixMessageErrorCode SetConfig(const char* appId, const char* appVersion);
    static PellixMessageErrorCode GetInstance(IPellixMessageDispatcher** dispatcher);
    static void ReleaseInstance();

    virtual void Send(SuiteMessage* message) = 0;
    virtual void AddMessageListener(IPellixMessageListener* listener) = 0;
    virtual void RemoveMessageListener(IPellixMessageListener* listener) = 0;
    virtual void AddErrorListener(IPellixMessageListener* listener) = 0;
    virtual void RemoveErrorListener(IPellixMessageListener* listener) = 0;
    virtual void AddRefreshCallback(RefreshCallback callback, void* context) = 0;
    virtual void RemoveRefreshCallback(RefreshCallback callback, void* context) = 0;
    virtual void RefreshEndPoints() = 0;
    virtual bool IsRefreshInProgress() = 0;
    virtual EndPoint GetOwnEndPoint() = 0;
    virtual bool IsReady() = 0;
    virtual void GetEndPoints(EndPoint** endpoints, size_t* count) = 0;
    virtual void ReleaseEndPoints(EndPoint* endpoints) = 0;
};

class __declspec(dllimport) IPellixController {
public:
    static PellixControlErrorCode GetInstance(IPellixController** controller);
    static void ReleaseInstance();

    virtual bool LaunchApp(const char* appId, bool option, const char* parameters) = 0;
    virtual bool IsAppInstalled(const char* appId) = 0;
    virtual bool IsAppRunning(const char* appId) = 0;
    virtual bool GetAppPath(const char* appId, char** path) = 0;
    virtual void ReleaseAppPath(char* path) = 0;
    virtual int GetProcessId(const char* appId) = 0;
};

}  // namespace api5
}  // namespace pellix
}  // namespace tamsa

struct PxbEndPoint {
    alignas(8) unsigned char storage[kEndPointStride];
    tamsa::pellix::api5::EndPoint& endpoint() {
        return *reinterpret_cast<tamsa::pellix::api5::EndPoint*>(storage);
    }
    const tamsa::pellix::api5::EndPoint& endpoint() const {
        return *reinterpret_cast<const tamsa::pellix::api5::EndPoint*>(storage);
    }
};

struct PxbMessage {
    tamsa::pellix::api5::PellixMessage* message;
    int kind;
};

namespace {

using namespace tamsa::pellix::api5;

static_assert(sizeof(EndPoint) == kEndPointStride, "an endpoint array's stride");

IPellixMessageDispatcher* volatile g_dispatcher;
IPellixController* volatile g_controller;
PxbFaultReporter volatile g_reporter;
PxbEvents g_events;
char g_problem[256];

int fault(const char* operation, unsigned long code) {
    PxbFaultReporter reporter = g_reporter;
    if (reporter != nullptr) reporter(operation, code);
    return PXB_FAULT;
}

// Runs call(arguments...) under a guard; PXB_OK, or PXB_FAULT after the report.
template <typename Call>
int guarded(const char* operation, Call& call) {
    unsigned long code = 0;
    __try {
        call();
    } __except (code = __exception_code(), 1) {
        return fault(operation, code);
    }
    return PXB_OK;
}

// A text read through a Size/Get pair, handed to sink. A Get that fails gives "".
template <typename Object>
int readText(const char* operation, const Object* object, size_t (Object::*sizeOf)() const,
             bool (Object::*get)(char*, size_t) const, bool dropLastByte, PxbTextSink sink,
             void* context) {
    size_t size = 0;
    auto measure = [&] { size = (object->*sizeOf)(); };
    if (guarded(operation, measure) != PXB_OK) return PXB_FAULT;
    char small[256];
    char* buffer = size <= sizeof small ? small : static_cast<char*>(malloc(size));
    if (buffer == nullptr) return PXB_FAULT;
    bool got = false;
    if (size > 0) {
        memset(buffer, 0, size);
        auto read = [&] { got = (object->*get)(buffer, size); };
        if (guarded(operation, read) != PXB_OK) {
            if (buffer != small) free(buffer);
            return PXB_FAULT;
        }
    }
    size_t length = 0;
    if (got) {
        // The text up to its NUL; a payload is the first size minus 1 bytes as they come.
        const size_t limit = size > 0 ? size - 1 : 0;
        if (dropLastByte) {
            length = limit;
        } else {
            while (length < limit && buffer[length] != '\0') ++length;
        }
    }
    sink(context, got ? buffer : "", length);
    if (buffer != small) free(buffer);
    return PXB_OK;
}

struct IgnoredText {
    static void __cdecl sink(void*, const char*, size_t) {}
};

// Hands an endpoint copy with its texts to sink.
int handOver(PxbEndPoint* copy, PxbEndPointSink sink, void* context) {
    struct Texts {
        char* appId = nullptr;
        size_t appIdLength = 0;
        char* appVersion = nullptr;
        size_t appVersionLength = 0;
        static void __cdecl keep(void* into, const char* text, size_t length) {
            char** slot = static_cast<char**>(into);
            *slot = static_cast<char*>(malloc(length + 1));
            if (*slot == nullptr) return;
            for (size_t i = 0; i < length; ++i) (*slot)[i] = text[i];
            (*slot)[length] = '\0';
        }
    } texts;
    const EndPoint* endpoint = &copy->endpoint();
    int status = readText("EndPoint::GetAppId", endpoint, &EndPoint::GetAppIdSize,
                          &EndPoint::GetAppId, false, &Texts::keep, &texts.appId);
    if (status == PXB_OK) {
        status = readText("EndPoint::GetAppVersion", endpoint, &EndPoint::GetAppVersionSize,
                          &EndPoint::GetAppVersion, false, &Texts::keep, &texts.appVersion);
    }
    if (status == PXB_OK && texts.appId != nullptr && texts.appVersion != nullptr) {
        texts.appIdLength = strlen(texts.appId);
        texts.appVersionLength = strlen(texts.appVersion);
        sink(context, copy, texts.appId, texts.appIdLength, texts.appVersion,
             texts.appVersionLength);
    } else {
        pxb_endpoint_free(copy);
        if (status == PXB_OK) status = PXB_FAULT;
    }
    free(texts.appId);
    free(texts.appVersion);
    return status;
}

// A copy of the library's endpoint in memory of the bridge's own.
PxbEndPoint* copyOf(const char* operation, const EndPoint& endpoint) {
    PxbEndPoint* copy = static_cast<PxbEndPoint*>(malloc(sizeof(PxbEndPoint)));
    if (copy == nullptr) return nullptr;
    auto construct = [&] { new (copy->storage) EndPoint(endpoint); };
    if (guarded(operation, construct) != PXB_OK) {
        free(copy);
        return nullptr;
    }
    return copy;
}

// --- the size probes

// The offset after the highest byte that constructing into pattern-filled memory changed,
// found with two patterns so that a byte the object writes with a pattern's value still shows.
template <typename Construct, typename Destroy>
int probe(const char* operation, unsigned char* span, Construct& construct, Destroy& destroy,
          size_t* extent) {
    *extent = 0;
    const unsigned char patterns[] = {0xA5, 0x5A};
    for (unsigned char pattern : patterns) {
        memset(span, pattern, kProbeSpan);
        if (guarded(operation, construct) != PXB_OK) return PXB_FAULT;
        size_t highest = kProbeSpan;
        while (highest > 0 && span[highest - 1] == pattern) --highest;
        if (highest > *extent) *extent = highest;
        if (guarded(operation, destroy) != PXB_OK) return PXB_FAULT;
    }
    return PXB_OK;
}

size_t roundedToWord(size_t size) { return (size + 3) & ~static_cast<size_t>(3); }

// Before the dispatcher is used: a constructed message fits the reserve, a default endpoint
// takes the stride. own: also an endpoint the dispatcher hands out by value.
int checkSizes(IPellixMessageDispatcher* own) {
    g_problem[0] = '\0';
    unsigned char* span = static_cast<unsigned char*>(malloc(kProbeSpan));
    if (span == nullptr) return PXB_FAULT;
    int status = PXB_OK;

    size_t message = 0;
    auto makeMessage = [&] { new (span) SuiteMessage("pellix.SuiteMessage.SizeProbe"); };
    auto endMessage = [&] {
        SuiteMessage* made = reinterpret_cast<SuiteMessage*>(span);
        made->SuiteMessage::~SuiteMessage();
    };
    status = probe("SuiteMessage::SuiteMessage", span, makeMessage, endMessage, &message);

    size_t endpoint = 0;
    auto makeEndPoint = [&] { new (span) EndPoint(); };
    auto endEndPoint = [&] { reinterpret_cast<EndPoint*>(span)->~EndPoint(); };
    if (status == PXB_OK) {
        status = probe("EndPoint::EndPoint", span, makeEndPoint, endEndPoint, &endpoint);
    }
    if (status == PXB_OK && own != nullptr) {
        size_t handedOut = 0;
        auto takeOwn = [&] { new (span) EndPoint(own->GetOwnEndPoint()); };
        status = probe("IPellixMessageDispatcher::GetOwnEndPoint", span, takeOwn, endEndPoint,
                       &handedOut);
        if (handedOut > endpoint) endpoint = handedOut;
    }
    free(span);
    if (status != PXB_OK) {
        _snprintf(g_problem, sizeof g_problem - 1,
                  "the size probe of the broker library's objects raised an exception");
        return status;
    }
    if (message > kMessageReserve) {
        _snprintf(g_problem, sizeof g_problem - 1,
                  "a SuiteMessage of the broker library takes %u bytes, more than the %u "
                  "bytes reserved for one",
                  static_cast<unsigned>(message), static_cast<unsigned>(kMessageReserve));
        return PXB_MISMATCH;
    }
    if (roundedToWord(endpoint) != kEndPointStride) {
        _snprintf(g_problem, sizeof g_problem - 1,
                  "an EndPoint of the broker library takes %u bytes, not the %u bytes of an "
                  "endpoint array's stride",
                  static_cast<unsigned>(endpoint), static_cast<unsigned>(kEndPointStride));
        return PXB_MISMATCH;
    }
    return PXB_OK;
}

// --- the listeners and the refresh callback the dispatcher calls

void passOn(void(__cdecl* event)(void*, const PxbMessage*), PellixMessage* message) {
    if (event == nullptr || message == nullptr) return;
    PxbMessage delivered{message, PXB_OTHER_MESSAGE};
    delivered.kind = pxb_message_kind(&delivered);
    unsigned long code = 0;
    __try {
        event(g_events.context, &delivered);
    } __except (code = __exception_code(), 1) {
        fault("the wrapper's listener", code);
    }
}

class MessageListener final : public IPellixMessageListener {
public:
    constexpr MessageListener() = default;
    void OnMessage(PellixMessage* message) override { passOn(g_events.onMessage, message); }
};

class ErrorListener final : public IPellixMessageListener {
public:
    constexpr ErrorListener() = default;
    void OnMessage(PellixMessage* message) override { passOn(g_events.onErrorMessage, message); }
};

constinit MessageListener g_messageListener;
constinit ErrorListener g_errorListener;

void onEndPointsRefreshed() {
    void(__cdecl * event)(void*) = g_events.onRefreshed;
    if (event == nullptr) return;
    unsigned long code = 0;
    __try {
        event(g_events.context);
    } __except (code = __exception_code(), 1) {
        fault("the wrapper's refresh callback", code);
    }
}

}  // namespace

extern "C" {

void __cdecl pxb_set_fault_reporter(PxbFaultReporter reporter) { g_reporter = reporter; }

// --- the application controller

int __cdecl pxb_controller_obtain(int* code, int* obtained) {
    IPellixController* controller = nullptr;
    PellixControlErrorCode result{};
    auto call = [&] { result = IPellixController::GetInstance(&controller); };
    const int status = guarded("IPellixController::GetInstance", call);
    *code = static_cast<int>(result);
    *obtained = status == PXB_OK && controller != nullptr;
    if (status == PXB_OK) g_controller = controller;
    return status;
}

int __cdecl pxb_controller_release(void) {
    g_controller = nullptr;
    auto call = [] { IPellixController::ReleaseInstance(); };
    return guarded("IPellixController::ReleaseInstance", call);
}

int __cdecl pxb_launch_app(const char* appId, int option, const char* parameters, int* answer) {
    *answer = 0;
    IPellixController* controller = g_controller;
    if (controller == nullptr) return PXB_NO_OBJECT;
    auto call = [&] { *answer = controller->LaunchApp(appId, option != 0, parameters); };
    return guarded("IPellixController::LaunchApp", call);
}

int __cdecl pxb_is_app_installed(const char* appId, int* answer) {
    *answer = 0;
    IPellixController* controller = g_controller;
    if (controller == nullptr) return PXB_NO_OBJECT;
    auto call = [&] { *answer = controller->IsAppInstalled(appId); };
    return guarded("IPellixController::IsAppInstalled", call);
}

int __cdecl pxb_is_app_running(const char* appId, int* answer) {
    *answer = 0;
    IPellixController* controller = g_controller;
    if (controller == nullptr) return PXB_NO_OBJECT;
    auto call = [&] { *answer = controller->IsAppRunning(appId); };
    return guarded("IPellixController::IsAppRunning", call);
}

int __cdecl pxb_app_path(const char* appId, int* found, PxbTextSink sink, void* context) {
    *found = 0;
    IPellixController* controller = g_controller;
    if (controller == nullptr) return PXB_NO_OBJECT;
    char* path = nullptr;
    bool answer = false;
    auto call = [&] { answer = controller->GetAppPath(appId, &path); };
    if (guarded("IPellixController::GetAppPath", call) != PXB_OK) return PXB_FAULT;
    if (!answer) return PXB_OK;
    *found = 1;
    sink(context, path == nullptr ? "" : path, path == nullptr ? 0 : strlen(path));
    auto release = [&] { controller->ReleaseAppPath(path); };
    return guarded("IPellixController::ReleaseAppPath", release);
}

int __cdecl pxb_process_id(const char* appId, int* answer) {
    *answer = 0;
    IPellixController* controller = g_controller;
    if (controller == nullptr) return PXB_NO_OBJECT;
    auto call = [&] { *answer = controller->GetProcessId(appId); };
    return guarded("IPellixController::GetProcessId", call);
}

// --- the message dispatcher

int __cdecl pxb_set_config(const char* appId, const char* appVersion, int* code) {
    PellixMessageErrorCode result{};
    auto call = [&] { result = IPellixMessageDispatcher::SetConfig(appId, appVersion); };
    const int status = guarded("IPellixMessageDispatcher::SetConfig", call);
    *code = static_cast<int>(result);
    return status;
}

int __cdecl pxb_dispatcher_obtain(int* code, int* obtained) {
    *obtained = 0;
    *code = 0;
    int status = checkSizes(nullptr);
    if (status != PXB_OK) return status;
    IPellixMessageDispatcher* dispatcher = nullptr;
    PellixMessageErrorCode result{};
    auto call = [&] { result = IPellixMessageDispatcher::GetInstance(&dispatcher); };
    status = guarded("IPellixMessageDispatcher::GetInstance", call);
    *code = static_cast<int>(result);
    if (status != PXB_OK) return status;
    if (dispatcher != nullptr) {
        status = checkSizes(dispatcher);
        if (status != PXB_OK) {
            auto release = [] { IPellixMessageDispatcher::ReleaseInstance(); };
            guarded("IPellixMessageDispatcher::ReleaseInstance", release);
            return status;
        }
    }
    g_dispatcher = dispatcher;
    *obtained = dispatcher != nullptr;
    return PXB_OK;
}

void __cdecl pxb_last_problem(PxbTextSink sink, void* context) {
    sink(context, g_problem, strlen(g_problem));
}

int __cdecl pxb_attach(const PxbEvents* events) {
    IPellixMessageDispatcher* dispatcher = g_dispatcher;
    if (dispatcher == nullptr) return PXB_NO_OBJECT;
    g_events = *events;
    auto addMessage = [&] { dispatcher->AddMessageListener(&g_messageListener); };
    auto addError = [&] { dispatcher->AddErrorListener(&g_errorListener); };
    auto addRefresh = [&] { dispatcher->AddRefreshCallback(&onEndPointsRefreshed, nullptr); };
    int status = guarded("IPellixMessageDispatcher::AddMessageListener", addMessage);
    if (guarded("IPellixMessageDispatcher::AddErrorListener", addError) != PXB_OK) status = PXB_FAULT;
    if (guarded("IPellixMessageDispatcher::AddRefreshCallback", addRefresh) != PXB_OK) status = PXB_FAULT;
    return status;
}

int __cdecl pxb_detach(void) {
    IPellixMessageDispatcher* dispatcher = g_dispatcher;
    if (dispatcher == nullptr) return PXB_NO_OBJECT;
    auto removeMessage = [&] { dispatcher->RemoveMessageListener(&g_messageListener); };
    auto removeError = [&] { dispatcher->RemoveErrorListener(&g_errorListener); };
    auto removeRefresh = [&] { dispatcher->RemoveRefreshCallback(&onEndPointsRefreshed, nullptr); };
    int status = guarded("IPellixMessageDispatcher::RemoveMessageListener", removeMessage);
    if (guarded("IPellixMessageDispatcher::RemoveErrorListener", removeError) != PXB_OK) status = PXB_FAULT;
    if (guarded("IPellixMessageDispatcher::RemoveRefreshCallback", removeRefresh) != PXB_OK) status = PXB_FAULT;
    return status;
}

int __cdecl pxb_dispatcher_release(void) {
    g_dispatcher = nullptr;
    auto call = [] { IPellixMessageDispatcher::ReleaseInstance(); };
    return guarded("IPellixMessageDispatcher::ReleaseInstance", call);
}

int __cdecl pxb_is_ready(int* answer) {
    *answer = 0;
    IPellixMessageDispatcher* dispatcher = g_dispatcher;
    if (dispatcher == nullptr) return PXB_NO_OBJECT;
    auto call = [&] { *answer = dispatcher->IsReady(); };
    return guarded("IPellixMessageDispatcher::IsReady", call);
}

int __cdecl pxb_refresh_endpoints(void) {
    IPellixMessageDispatcher* dispatcher = g_dispatcher;
    if (dispatcher == nullptr) return PXB_NO_OBJECT;
    auto call = [&] { dispatcher->RefreshEndPoints(); };
    return guarded("IPellixMessageDispatcher::RefreshEndPoints", call);
}

int __cdecl pxb_own_endpoint(PxbEndPointSink sink, void* context) {
    IPellixMessageDispatcher* dispatcher = g_dispatcher;
    if (dispatcher == nullptr) return PXB_NO_OBJECT;
    PxbEndPoint* copy = static_cast<PxbEndPoint*>(malloc(sizeof(PxbEndPoint)));
    if (copy == nullptr) return PXB_FAULT;
    // The library constructs its answer straight into the copy's storage (the return slot).
    auto call = [&] { new (copy->storage) EndPoint(dispatcher->GetOwnEndPoint()); };
    if (guarded("IPellixMessageDispatcher::GetOwnEndPoint", call) != PXB_OK) {
        free(copy);
        return PXB_FAULT;
    }
    return handOver(copy, sink, context);
}

int __cdecl pxb_endpoints(PxbEndPointSink sink, void* context) {
    IPellixMessageDispatcher* dispatcher = g_dispatcher;
    if (dispatcher == nullptr) return PXB_NO_OBJECT;
    EndPoint* list = nullptr;
    size_t count = 0;
    auto get = [&] { dispatcher->GetEndPoints(&list, &count); };
    if (guarded("IPellixMessageDispatcher::GetEndPoints", get) != PXB_OK) return PXB_FAULT;
    if (count == 0) return PXB_OK;
    // Copied first and given back at once; the copies go to sink afterwards.
    PxbEndPoint** copies = static_cast<PxbEndPoint**>(malloc(count * sizeof(PxbEndPoint*)));
    int status = copies == nullptr ? PXB_FAULT : PXB_OK;
    for (size_t i = 0; copies != nullptr && i < count; ++i) {
        copies[i] = list == nullptr ? nullptr : copyOf("EndPoint::EndPoint", list[i]);
        if (copies[i] == nullptr) status = PXB_FAULT;
    }
    auto release = [&] { dispatcher->ReleaseEndPoints(list); };
    if (guarded("IPellixMessageDispatcher::ReleaseEndPoints", release) != PXB_OK) status = PXB_FAULT;
    for (size_t i = 0; copies != nullptr && i < count; ++i) {
        if (copies[i] == nullptr) continue;
        if (handOver(copies[i], sink, context) != PXB_OK) status = PXB_FAULT;
    }
    free(copies);
    return status;
}

int __cdecl pxb_send(const char* type, const char* payload, const PxbEndPoint* source,
                     const PxbEndPoint* const* destinations, size_t count) {
    IPellixMessageDispatcher* dispatcher = g_dispatcher;
    if (dispatcher == nullptr) return PXB_NO_OBJECT;
    alignas(16) unsigned char reserve[kMessageReserve];
    SuiteMessage* message = reinterpret_cast<SuiteMessage*>(reserve);
    auto construct = [&] { new (reserve) SuiteMessage(type); };
    if (guarded("SuiteMessage::SuiteMessage", construct) != PXB_OK) return PXB_FAULT;

    // The destinations as one array of the library's endpoints, at the library's stride.
    EndPoint* array = nullptr;
    size_t made = 0;
    int status = PXB_OK;
    if (count > 0) {
        array = static_cast<EndPoint*>(malloc(count * sizeof(EndPoint)));
        if (array == nullptr) status = PXB_FAULT;
        for (; status == PXB_OK && made < count; ++made) {
            auto copy = [&] { new (&array[made]) EndPoint(destinations[made]->endpoint()); };
            if (guarded("EndPoint::EndPoint", copy) != PXB_OK) status = PXB_FAULT;
            if (status != PXB_OK) break;
        }
    }
    auto setPayload = [&] { message->SetPayload(payload); };
    auto setSource = [&] { message->SetSource(source->endpoint()); };
    auto setDestinations = [&] { message->SetDestinations(array, count); };
    if (status == PXB_OK) status = guarded("SuiteMessage::SetPayload", setPayload);
    if (status == PXB_OK && source != nullptr) status = guarded("SuiteMessage::SetSource", setSource);
    if (status == PXB_OK) status = guarded("SuiteMessage::SetDestinations", setDestinations);
    auto send = [&] { dispatcher->Send(message); };
    if (status == PXB_OK) status = guarded("IPellixMessageDispatcher::Send", send);

    for (size_t i = 0; i < made; ++i) {
        auto end = [&] { array[i].~EndPoint(); };
        guarded("EndPoint::~EndPoint", end);
    }
    free(array);
    auto end = [&] { message->SuiteMessage::~SuiteMessage(); };
    if (guarded("SuiteMessage::~SuiteMessage", end) != PXB_OK) status = PXB_FAULT;
    return status;
}

// --- endpoints

int __cdecl pxb_endpoint_equals(const PxbEndPoint* a, const PxbEndPoint* b, int* equal) {
    *equal = 0;
    auto call = [&] { *equal = a->endpoint() == b->endpoint(); };
    return guarded("EndPoint::operator==", call);
}

void __cdecl pxb_endpoint_free(PxbEndPoint* endpoint) {
    if (endpoint == nullptr) return;
    auto end = [&] { endpoint->endpoint().~EndPoint(); };
    guarded("EndPoint::~EndPoint", end);
    free(endpoint);
}

// --- delivered messages

int __cdecl pxb_message_kind(const PxbMessage* delivered) {
    struct Compare {
        const char* errorType;
        bool same = false;
        static void __cdecl sink(void* context, const char* text, size_t length) {
            Compare* self = static_cast<Compare*>(context);
            self->same = self->errorType != nullptr && strlen(self->errorType) == length &&
                         strcmp(self->errorType, text) == 0;
        }
    } compare{nullptr};
    auto read = [&] { compare.errorType = ErrorMessage::TYPE; };
    if (guarded("ErrorMessage::TYPE", read) != PXB_OK) return PXB_OTHER_MESSAGE;
    if (readText("PellixMessage::GetType", delivered->message, &PellixMessage::GetTypeSize,
                 &PellixMessage::GetType, false, &Compare::sink, &compare) != PXB_OK) {
        return PXB_OTHER_MESSAGE;
    }
    return compare.same ? PXB_ERROR_MESSAGE : PXB_SUITE_MESSAGE;
}

int __cdecl pxb_message_text(const PxbMessage* delivered, int which, PxbTextSink sink,
                             void* context) {
    const PellixMessage* message = delivered->message;
    const SuiteMessage* suite = static_cast<const SuiteMessage*>(message);
    const ErrorMessage* error = static_cast<const ErrorMessage*>(message);
    const bool isSuite = delivered->kind == PXB_SUITE_MESSAGE;
    const bool isError = delivered->kind == PXB_ERROR_MESSAGE;
    switch (which) {
        case PXB_TYPE:
            return readText("PellixMessage::GetType", message, &PellixMessage::GetTypeSize,
                            &PellixMessage::GetType, false, sink, context);
        case PXB_HEADER_APP_ID:
            return readText("PellixMessage::GetAppId", message, &PellixMessage::GetAppIdSize,
                            &PellixMessage::GetAppId, false, sink, context);
        case PXB_HEADER_APP_VERSION:
            return readText("PellixMessage::GetAppVersion", message,
                            &PellixMessage::GetAppVersionSize, &PellixMessage::GetAppVersion,
                            false, sink, context);
        case PXB_PAYLOAD:
            if (!isSuite) break;
            return readText("SuiteMessage::GetPayload", suite, &SuiteMessage::GetPayloadSize,
                            &SuiteMessage::GetPayload, true, sink, context);
        case PXB_ERROR:
            if (!isError) break;
            return readText("ErrorMessage::GetError", error, &ErrorMessage::GetErrorSize,
                            &ErrorMessage::GetError, false, sink, context);
        case PXB_FAULT_TEXT:
            if (!isError) break;
            return readText("ErrorMessage::GetFault", error, &ErrorMessage::GetFaultSize,
                            &ErrorMessage::GetFault, false, sink, context);
        default:
            break;
    }
    sink(context, "", 0);
    return PXB_OK;
}

int __cdecl pxb_message_source(const PxbMessage* delivered, PxbEndPointSink sink, void* context) {
    if (delivered->kind != PXB_SUITE_MESSAGE) return PXB_NO_OBJECT;
    const SuiteMessage* suite = static_cast<const SuiteMessage*>(delivered->message);
    PxbEndPoint* copy = static_cast<PxbEndPoint*>(malloc(sizeof(PxbEndPoint)));
    if (copy == nullptr) return PXB_FAULT;
    auto call = [&] { new (copy->storage) EndPoint(suite->GetSource()); };
    if (guarded("SuiteMessage::GetSource", call) != PXB_OK) {
        free(copy);
        return PXB_FAULT;
    }
    return handOver(copy, sink, context);
}

int __cdecl pxb_message_destination_count(const PxbMessage* delivered, size_t* count) {
    *count = 0;
    if (delivered->kind != PXB_SUITE_MESSAGE) return PXB_OK;
    const SuiteMessage* suite = static_cast<const SuiteMessage*>(delivered->message);
    auto call = [&] { *count = suite->GetDestinationCount(); };
    return guarded("SuiteMessage::GetDestinationCount", call);
}

int __cdecl pxb_message_destination_app_ids(const PxbMessage* delivered, size_t max,
                                            PxbTextSink sink, void* context) {
    size_t count = 0;
    if (pxb_message_destination_count(delivered, &count) != PXB_OK) return PXB_FAULT;
    if (count == 0 || max == 0) return PXB_OK;
    const SuiteMessage* suite = static_cast<const SuiteMessage*>(delivered->message);
    EndPoint* array = static_cast<EndPoint*>(malloc(count * sizeof(EndPoint)));
    if (array == nullptr) return PXB_FAULT;
    size_t made = 0;
    int status = PXB_OK;
    for (; made < count; ++made) {
        auto construct = [&] { new (&array[made]) EndPoint(); };
        if (guarded("EndPoint::EndPoint", construct) != PXB_OK) {
            status = PXB_FAULT;
            break;
        }
    }
    auto fill = [&] { suite->GetDestinations(array); };
    if (status == PXB_OK) status = guarded("SuiteMessage::GetDestinations", fill);
    for (size_t i = 0; status == PXB_OK && i < count && i < max; ++i) {
        status = readText("EndPoint::GetAppId", &array[i], &EndPoint::GetAppIdSize,
                          &EndPoint::GetAppId, false, sink, context);
    }
    for (size_t i = 0; i < made; ++i) {
        auto end = [&] { array[i].~EndPoint(); };
        guarded("EndPoint::~EndPoint", end);
    }
    free(array);
    return status;
}

}  // extern "C"
