// PellixMessage5.dll as a stand-in: endpoints, messages and a dispatcher that a test scripts
// through standin_control.h. Messages are delivered on a thread of the stand-in's own.
#include "standin_classes.h"
#include "standin_control.h"

using namespace tamsa::pellix::api5;

#if defined(PELLIX_STANDIN_OTHER_FORMS)
#define STANDIN_TEXT_DEFINE(Class, Name, text) \
    void Class::Name(char* buffer) const { standin::getText(text, buffer, standin::textSize(text)); }
#else
#define STANDIN_TEXT_DEFINE(Class, Name, text) \
    bool Class::Name(char* buffer, size_t size) const { return standin::getText(text, buffer, size); }
#endif

// The classes here are built in malloc or calloc memory, and the deleting destructor of a message
// ends in operator delete. Both forms must therefore call free, or deliverOne would hand a malloc
// block to a different heap.
void operator delete(void* block) noexcept { free(block); }
void operator delete(void* block, size_t) noexcept { free(block); }

namespace {

// Bounds each of the three tables in State. An entry that finds no free slot is dropped without a
// report to the caller.
constexpr int kMaxListeners = 16;

struct Pending {
    Pending* next;
    PellixMessage* message;  // null: a finished refresh
    bool error;
};

// Everything the library side, the test's control functions and the delivery thread share. Fields
// are read and written under lock, and the functions differ mainly in how soon they let it go.
struct State {
    CriticalSection lock;
    int configResult;
    int instanceResult;
    bool instanceWithObject;
    // Number of IsReady calls still to be answered with false.
    int notReady;
    // Name of the operation that shall throw. It stays armed after a throw, until
    // standin_msg_throw_in or standin_msg_reset changes it.
    char throwIn[64];
    EndPoint* own;
    EndPoint* endpoints;  // array of endpointCount
    size_t endpointCount;
    // Arrays given out by copyEndPoints less those returned to ReleaseEndPoints. A test can read
    // it to find an array that was not handed back.
    int outstandingArrays;
    bool refreshInProgress;
    IPellixMessageListener* messageListeners[kMaxListeners];
    IPellixMessageListener* errorListeners[kMaxListeners];
    RefreshCallback refreshCallbacks[kMaxListeners];
    standin::Lines calls;
    standin::Lines sent;
    Pending* head;
    Pending* tail;
    // True from the moment an item leaves the queue until its listeners have returned and it is
    // freed. Without it an empty queue would look idle while a listener still runs.
    bool delivering;
    bool ending;  // the delivery thread returns once the queue is empty
    HANDLE wake;
    HANDLE thread;
    unsigned long threadId;
};

State g;
// Raw storage, so no dispatcher exists until the first GetInstance constructs one in place. Later
// calls hand out the same object.
alignas(PellixMessageDispatcher) unsigned char g_dispatcherStorage[sizeof(PellixMessageDispatcher)];
PellixMessageDispatcher* g_dispatcher;

// Holds the lock to the end of the enclosing block. The extra braces in many functions are there
// to end that hold early, before a callback, a throw or a wait.
struct Locked {
    Locked() { EnterCriticalSection(&g.lock); }
    ~Locked() { LeaveCriticalSection(&g.lock); }
};

void record(const char* line) {
    Locked hold;
    g.calls.append(line);
}

// A null b means the operation has one argument to log, so SetConfig with app id "x" and a null
// version is logged as SetConfig(x), not with a second "(null)".
void recordWith(const char* name, const char* a, const char* b = nullptr) {
    char line[512];
    if (b == nullptr) {
        _snprintf(line, sizeof line - 1, "%s(%s)", name, a == nullptr ? "(null)" : a);
    } else {
        _snprintf(line, sizeof line - 1, "%s(%s,%s)", name, a == nullptr ? "(null)" : a,
                  b == nullptr ? "(null)" : b);
    }
    // _snprintf writes no terminator when the text fills the 511 characters it may use, so the
    // last byte is set by hand and longer lines are cut there.
    line[sizeof line - 1] = '\0';
    record(line);
}

// Callers record the operation first, so a call that throws still shows in the log. The comparison
// is made under the lock, but the throw comes after the inner block has released it; otherwise the
// exception could leave the lock held.
void maybeThrow(const char* operation) {
    bool matches;
    {
        Locked hold;
        matches = strcmp(g.throwIn, operation) == 0;
    }
    if (matches) standin::throwLikeMsvc();
}

// Takes the first free slot. The same listener added twice takes two slots and is called twice for
// each message.
void addTo(IPellixMessageListener** list, IPellixMessageListener* listener) {
#if defined(PELLIX_STANDIN_LISTENER_DESTRUCTOR)
    // A library that deletes what it is handed: the call through the destructor's slot must
    // leave the listener working.
    delete listener;
#endif
    Locked hold;
    for (int i = 0; i < kMaxListeners; ++i) {
        if (list[i] == nullptr) {
            list[i] = listener;
            return;
        }
    }
}

// Clears one slot per call, the first that matches, so a listener added twice must be removed
// twice. An unknown listener changes nothing.
void removeFrom(IPellixMessageListener** list, IPellixMessageListener* listener) {
    Locked hold;
    for (int i = 0; i < kMaxListeners; ++i) {
        if (list[i] == listener) {
            list[i] = nullptr;
            return;
        }
    }
}

// Takes ownership of the message; the delivery thread deletes it after the listeners have run.
// startDeliveryThread must have run before, because it creates the event that is set here.
void enqueue(PellixMessage* message, bool error) {
    // calloc leaves next null, which marks the new item as the end of the queue.
    Pending* item = static_cast<Pending*>(calloc(1, sizeof(Pending)));
    item->message = message;
    item->error = error;
    {
        Locked hold;
        if (g.tail == nullptr) {
            g.head = item;
        } else {
            g.tail->next = item;
        }
        g.tail = item;
    }
    SetEvent(g.wake);
}

// Runs on the delivery thread. The tables are copied under the lock and the calls made after its
// release, so a listener may wait for another thread that uses the dispatcher. A listener added or
// removed meanwhile counts from the next item on.
void deliverOne(Pending* item) {
    IPellixMessageListener* messageListeners[kMaxListeners];
    IPellixMessageListener* errorListeners[kMaxListeners];
    RefreshCallback callbacks[kMaxListeners];
    {
        Locked hold;
        memcpy(messageListeners, g.messageListeners, sizeof messageListeners);
        memcpy(errorListeners, g.errorListeners, sizeof errorListeners);
        memcpy(callbacks, g.refreshCallbacks, sizeof callbacks);
        // Cleared before the callbacks run, so a callback that asks IsRefreshInProgress does not
        // find its own refresh still pending.
        if (item->message == nullptr) g.refreshInProgress = false;
    }
    if (item->message == nullptr) {
        for (RefreshCallback callback : callbacks) {
            if (callback != nullptr) callback();
        }
        return;
    }
    // An error message goes to the message listeners as well, and to the error listeners after
    // them. A listener registered in both tables gets it twice.
    for (IPellixMessageListener* listener : messageListeners) {
        if (listener != nullptr) listener->OnMessage(item->message);
    }
    if (item->error) {
        for (IPellixMessageListener* listener : errorListeners) {
            if (listener != nullptr) listener->OnMessage(item->message);
        }
    }
    // The message ends here, so a listener must copy what it wants to keep. The virtual destructor
    // frees the texts of the derived class too.
    delete item->message;
}

// The outer loop waits for the event and the inner one empties the queue. The event resets itself
// and several SetEvent calls may merge into one wake, so taking one item per wake would leave
// others behind.
unsigned long __stdcall deliveryThread(void*) {
    for (;;) {
        WaitForSingleObject(g.wake, 0xFFFFFFFFu);
        for (;;) {
            Pending* item;
            {
                Locked hold;
                item = g.head;
                // Leaves the inner loop, and the destructor of hold releases the lock on the way
                // out.
                if (item == nullptr) break;
                g.head = item->next;
                if (g.head == nullptr) g.tail = nullptr;
                // Set under the same hold that unlinks the item, so standin_msg_wait_idle cannot
                // see an empty queue with nothing in delivery between the two steps.
                g.delivering = true;
            }
            deliverOne(item);
            free(item);
            Locked hold;
            g.delivering = false;
        }
        Locked hold;
        if (g.ending) return 0;
    }
}

// May be called any number of times: the check under the lock lets one thread exist at a time. The
// event is created first because the new thread waits on it at once.
void startDeliveryThread() {
    Locked hold;
    if (g.thread == nullptr) {
        g.wake = CreateEventW(nullptr, 0, 0, nullptr);
        g.thread = CreateThread(nullptr, 0, deliveryThread, nullptr, 0, &g.threadId);
    }
}

// The caller must hold the lock and use the result before letting it go, since the next added
// endpoint moves the array. Listed endpoints are searched before the library's own, so a listed
// one wins if both have the address.
const EndPoint* findEndPoint(const char* address) {
    for (size_t i = 0; i < g.endpointCount; ++i) {
        if (strcmp(g.endpoints[i].Address(), address) == 0) return &g.endpoints[i];
    }
    if (g.own != nullptr && strcmp(g.own->Address(), address) == 0) return g.own;
    return nullptr;
}

// The caller holds the lock. The elements were built by placement new in a malloc block, so each
// is destroyed by hand before the block is freed.
void clearEndPoints() {
    for (size_t i = 0; i < g.endpointCount; ++i) g.endpoints[i].~EndPoint();
    free(g.endpoints);
    g.endpoints = nullptr;
    g.endpointCount = 0;
}

}  // namespace

// --- EndPoint

void EndPoint::fill(const char* appId, const char* appVersion, const char* address) {
    texts_ = nullptr;
#if !defined(PELLIX_STANDIN_NARROW)
    spare_ = nullptr;
#endif
    for (unsigned int& word : generation_) word = 1;
    // Three null texts leave the endpoint without a block. If at least one is given, the others
    // are stored as empty strings.
    if (appId == nullptr && appVersion == nullptr && address == nullptr) return;
    const char* parts[] = {appId ? appId : "", appVersion ? appVersion : "", address ? address : ""};
    size_t size = 0;
    for (const char* part : parts) size += strlen(part) + 1;
    // For "ab", "1" and "x:9" the sizes are 3 + 2 + 4, so the block has 9 bytes and the parts
    // start at 0, 3 and 5.
    texts_ = static_cast<char*>(malloc(size));
    size_t at = 0;
    for (const char* part : parts) {
        const size_t n = strlen(part) + 1;
        memcpy(texts_ + at, part, n);
        at += n;
    }
}

// Finds a part by stepping over the ones before it; which must be 0, 1 or 2, as nothing marks the
// end of the block. With "ab", "1", "x:9", text(2) steps 3 bytes, then 2, and returns "x:9".
const char* EndPoint::text(int which) const {
    if (texts_ == nullptr) return "";
    const char* at = texts_;
    for (int i = 0; i < which; ++i) at += strlen(at) + 1;
    return at;
}

EndPoint::EndPoint() { fill(nullptr, nullptr, nullptr); }

EndPoint::EndPoint(const char* appId, const char* appVersion, const char* address) {
    fill(appId, appVersion, address);
}

EndPoint::EndPoint(const EndPoint& other) {
    // Passing nulls keeps a copy of an endpoint without texts free of a block too; text() would
    // return empty strings and fill would allocate one.
    if (other.texts_ == nullptr) {
        fill(nullptr, nullptr, nullptr);
    } else {
        fill(other.text(0), other.text(1), other.text(2));
    }
    // The first word counts copies along a chain: a new endpoint has 1, its copy 2, a copy of that
    // copy 3.
    generation_[0] = other.generation_[0] + 1;
}

EndPoint::~EndPoint() { free(texts_); }

// Destroys and rebuilds in place. The self check is needed because the destructor frees the texts
// the copy would read. The target must already be constructed.
EndPoint& EndPoint::operator=(const EndPoint& other) {
    if (this != &other) {
        this->~EndPoint();
        new (this) EndPoint(other);
    }
    return *this;
}

// Compares addresses alone; app id and version may differ.
bool EndPoint::operator==(const EndPoint& other) const {
    return strcmp(Address(), other.Address()) == 0;
}

StandinCount EndPoint::GetAppIdSize() const { return standin::textSize(text(0)); }
STANDIN_TEXT_DEFINE(EndPoint, GetAppId, text(0))
StandinCount EndPoint::GetAppVersionSize() const { return standin::textSize(text(1)); }
STANDIN_TEXT_DEFINE(EndPoint, GetAppVersion, text(1))

// --- messages

PellixMessage::PellixMessage(const char* type)
    : type_(standin::copyText(type)), headerAppId_(nullptr), headerAppVersion_(nullptr) {}

PellixMessage::~PellixMessage() {
    free(type_);
    free(headerAppId_);
    free(headerAppVersion_);
}

StandinCount PellixMessage::GetTypeSize() const { return standin::textSize(type_); }
STANDIN_TEXT_DEFINE(PellixMessage, GetType, type_)
StandinCount PellixMessage::GetAppIdSize() const { return standin::textSize(headerAppId_); }
STANDIN_TEXT_DEFINE(PellixMessage, GetAppId, headerAppId_)
StandinCount PellixMessage::GetAppVersionSize() const { return standin::textSize(headerAppVersion_); }
STANDIN_TEXT_DEFINE(PellixMessage, GetAppVersion, headerAppVersion_)
void PellixMessage::SetHeader(const char* appId, const char* appVersion) {
    free(headerAppId_);
    free(headerAppVersion_);
    headerAppId_ = standin::copyText(appId);
    headerAppVersion_ = standin::copyText(appVersion);
}

SuiteMessage::SuiteMessage(const char* type)
    : PellixMessage(type), payload_(nullptr), destinations_(nullptr), destinationCount_(0) {
#if defined(PELLIX_STANDIN_INLINE_BYTES)
    memset(inlinePayload_, 0, sizeof inlinePayload_);
#endif
}

// Destroys the destinations by hand, as they lie in a malloc block. The source and the texts of
// the base class follow through their own destructors.
SuiteMessage::~SuiteMessage() {
    free(payload_);
    for (size_t i = 0; i < destinationCount_; ++i) destinations_[i].~EndPoint();
    free(destinations_);
}

// The argument must not be what Payload() returned, because that block is freed first.
void SuiteMessage::SetPayload(const char* payload) {
    free(payload_);
    payload_ = standin::copyText(payload);
}
StandinCount SuiteMessage::GetPayloadSize() const {
    // Counts the terminator, so "abc" gives 4, while a payload that was not set gives 0 and can be
    // told from an empty one, which gives 1.
    return payload_ == nullptr ? 0 : strlen(payload_) + 1;
}
STANDIN_TEXT_DEFINE(SuiteMessage, GetPayload, payload_)
#if defined(PELLIX_STANDIN_OTHER_FORMS)
void SuiteMessage::SetSource(EndPoint source) { source_ = source; }
const EndPoint& SuiteMessage::GetSource() const { return source_; }
#else
void SuiteMessage::SetSource(const EndPoint& source) { source_ = source; }
EndPoint SuiteMessage::GetSource() const { return source_; }
#endif

// Replaces the whole list with copies. The argument must not be the message's own array, which is
// destroyed first.
void SuiteMessage::SetDestinations(const EndPoint* destinations, StandinCount count) {
    for (size_t i = 0; i < destinationCount_; ++i) destinations_[i].~EndPoint();
    free(destinations_);
    destinations_ = nullptr;
    // The count is an int in one variant; a negative one is taken as an empty list instead of
    // turning into a huge size.
    destinationCount_ = count > 0 ? static_cast<size_t>(count) : 0;
    if (destinationCount_ == 0) return;
    destinations_ = static_cast<EndPoint*>(malloc(destinationCount_ * sizeof(EndPoint)));
    for (size_t i = 0; i < destinationCount_; ++i) new (&destinations_[i]) EndPoint(destinations[i]);
}
StandinCount SuiteMessage::GetDestinationCount() const { return destinationCount_; }
// The caller provides at least GetDestinationCount() constructed endpoints. Raw memory will not
// do, since the assignment first destroys what is there.
void SuiteMessage::GetDestinations(EndPoint* destinations) const {
    for (size_t i = 0; i < destinationCount_; ++i) destinations[i] = destinations_[i];
}

#if defined(PELLIX_STANDIN_TYPE_ARRAY)
const char ErrorMessage::TYPE[] = "pellix.ErrorMessage";
#else
const char* const ErrorMessage::TYPE = "pellix.ErrorMessage";
#endif

ErrorMessage::ErrorMessage(const char* error, const char* fault)
    : PellixMessage(TYPE), error_(standin::copyText(error)), fault_(standin::copyText(fault)) {}
ErrorMessage::~ErrorMessage() {
    free(error_);
    free(fault_);
}
StandinCount ErrorMessage::GetErrorSize() const { return standin::textSize(error_); }
STANDIN_TEXT_DEFINE(ErrorMessage, GetError, error_)
#if !defined(PELLIX_STANDIN_MISSING)
StandinCount ErrorMessage::GetFaultSize() const { return standin::textSize(fault_); }
STANDIN_TEXT_DEFINE(ErrorMessage, GetFault, fault_)
#endif

// --- the dispatcher

STANDIN_MESSAGE_CODE IPellixMessageDispatcher::SetConfig(const char* appId,
                                                           const char* appVersion) {
    recordWith("SetConfig", appId, appVersion);
    maybeThrow("SetConfig");
    Locked hold;
    return static_cast<PellixMessageErrorCode>(g.configResult);
}

STANDIN_MESSAGE_CODE IPellixMessageDispatcher::GetInstance(IPellixMessageDispatcher** dispatcher) {
    record("GetInstance");
    maybeThrow("GetInstance");
    // Started even if the scripted result is a failure or no object is to be returned.
    startDeliveryThread();
    Locked hold;
    if (g_dispatcher == nullptr) g_dispatcher = new (g_dispatcherStorage) PellixMessageDispatcher();
    *dispatcher = g.instanceWithObject ? g_dispatcher : nullptr;
    return static_cast<PellixMessageErrorCode>(g.instanceResult);
}

// Does no more than log and perhaps throw. The dispatcher, its listeners and the delivery thread
// stay.
void IPellixMessageDispatcher::ReleaseInstance() {
    record("ReleaseInstance");
    maybeThrow("ReleaseInstance");
}

// Writes the message as one line to the sent log: type, payload, source address and the
// destination addresses, with tabs between the fields and commas between destinations. The message
// is neither queued nor kept, so it stays the caller's.
void PellixMessageDispatcher::Send(SuiteMessage* message) {
    record("Send");
    maybeThrow("Send");
    const size_t count = message->GetDestinationCount();
    // The 4 covers three tabs and the terminator. With type "t", payload "pp", source "a" and
    // destinations "b" and "cc" this gives 8, and the loop adds 2 and 3 for 13. The line needs 12,
    // as the last destination has no comma.
    size_t size = strlen(message->Type()) + strlen(message->Payload()) +
                  strlen(message->Source().Address()) + 4;
    for (size_t i = 0; i < count; ++i) size += strlen(message->Destinations()[i].Address()) + 1;
    char* line = static_cast<char*>(malloc(size));
    size_t at = 0;
    auto put = [&](const char* text) {
        const size_t n = strlen(text);
        memcpy(line + at, text, n);
        at += n;
    };
    put(message->Type());
    put("\t");
    put(message->Payload());
    put("\t");
    put(message->Source().Address());
    put("\t");
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) put(",");
        put(message->Destinations()[i].Address());
    }
    line[at] = '\0';
    {
        Locked hold;
        g.sent.append(line);
    }
    free(line);
}

void PellixMessageDispatcher::AddMessageListener(IPellixMessageListener* listener) {
    record("AddMessageListener");
    addTo(g.messageListeners, listener);
}
void PellixMessageDispatcher::RemoveMessageListener(IPellixMessageListener* listener) {
    record("RemoveMessageListener");
    removeFrom(g.messageListeners, listener);
}
void PellixMessageDispatcher::AddErrorListener(IPellixMessageListener* listener) {
    record("AddErrorListener");
    addTo(g.errorListeners, listener);
}
void PellixMessageDispatcher::RemoveErrorListener(IPellixMessageListener* listener) {
    record("RemoveErrorListener");
    removeFrom(g.errorListeners, listener);
}
// The context is not stored, because a RefreshCallback takes no argument. The log shows whether
// one was passed.
void PellixMessageDispatcher::AddRefreshCallback(RefreshCallback callback, void* context) {
    record(context == nullptr ? "AddRefreshCallback" : "AddRefreshCallback(context)");
    Locked hold;
    for (RefreshCallback& slot : g.refreshCallbacks) {
        if (slot == nullptr) {
            slot = callback;
            return;
        }
    }
}
void PellixMessageDispatcher::RemoveRefreshCallback(RefreshCallback callback, void* context) {
    record(context == nullptr ? "RemoveRefreshCallback" : "RemoveRefreshCallback(context)");
    Locked hold;
    for (RefreshCallback& slot : g.refreshCallbacks) {
        if (slot == callback) {
            slot = nullptr;
            return;
        }
    }
}
void PellixMessageDispatcher::RefreshEndPoints() {
    record("RefreshEndPoints");
    maybeThrow("RefreshEndPoints");
    {
        Locked hold;
        // Must come before enqueue. In the other order the delivery thread could finish the
        // refresh and clear the flag first, and it would then be set with no refresh left to clear
        // it.
        g.refreshInProgress = true;
    }
    enqueue(nullptr, false);
}
bool PellixMessageDispatcher::IsRefreshInProgress() {
    record("IsRefreshInProgress");
    Locked hold;
    return g.refreshInProgress;
}
EndPoint PellixMessageDispatcher::GetOwnEndPoint() {
    record("GetOwnEndPoint");
    maybeThrow("GetOwnEndPoint");
    Locked hold;
    // The copy is made before hold is destroyed, so the test cannot replace the own endpoint
    // halfway through.
    return g.own == nullptr ? EndPoint() : *g.own;
}
bool PellixMessageDispatcher::IsReady() {
    record("IsReady");
    maybeThrow("IsReady");
    Locked hold;
    // With notReady at 2, the answers are false, false, then true. A scripted throw comes before
    // this and uses up no count.
    if (g.notReady > 0) {
        --g.notReady;
        return false;
    }
    return true;
}

// An array handed out carries its count in front of it, for ReleaseEndPoints.
static EndPoint* copyEndPoints(size_t* count) {
    Locked hold;
    *count = g.endpointCount;
    // An empty list gives null and is not counted as outstanding, which matches ReleaseEndPoints
    // returning early on null.
    if (g.endpointCount == 0) return nullptr;
    // Two words go in front although one is used, which puts the endpoints 16 bytes in on a 64-bit
    // build and 8 on a 32-bit one and so keeps them aligned.
    size_t* block = static_cast<size_t*>(malloc(sizeof(size_t) * 2 + g.endpointCount * sizeof(EndPoint)));
    block[0] = g.endpointCount;
    EndPoint* copy = reinterpret_cast<EndPoint*>(block + 2);
    for (size_t i = 0; i < g.endpointCount; ++i) new (&copy[i]) EndPoint(g.endpoints[i]);
    ++g.outstandingArrays;
    return copy;
}

#if defined(PELLIX_STANDIN_SWAPPED)
size_t PellixMessageDispatcher::GetEndPoints(EndPoint** endpoints) {
    record("GetEndPoints");
    size_t count = 0;
    *endpoints = copyEndPoints(&count);
    return count;
}
#else
void PellixMessageDispatcher::GetEndPoints(EndPoint** endpoints, size_t* count) {
    record("GetEndPoints");
    maybeThrow("GetEndPoints");
    *endpoints = copyEndPoints(count);
}
#endif

void PellixMessageDispatcher::ReleaseEndPoints(EndPoint* endpoints) {
    record("ReleaseEndPoints");
    if (endpoints == nullptr) return;
    // Steps back over the two words copyEndPoints put in front, so the pointer must be exactly the
    // one it returned.
    size_t* block = reinterpret_cast<size_t*>(endpoints) - 2;
    for (size_t i = 0; i < block[0]; ++i) endpoints[i].~EndPoint();
    free(block);
    Locked hold;
    --g.outstandingArrays;
}

const char* PellixMessageDispatcher::GetBrokerVersion() { return "5.0-standin"; }

// --- the test's control

extern "C" {

// Restores the scripted answers and empties the logs and endpoints. Listeners, refresh callbacks,
// queued items and the delivery thread are left alone. Arrays should be released before: one
// released afterwards takes the counter to -1.
void __cdecl standin_msg_reset(void) {
    Locked hold;
    g.configResult = 0;
    g.instanceResult = 0;
    g.instanceWithObject = true;
    g.notReady = 0;
    g.throwIn[0] = '\0';
    if (g.own != nullptr) {
        g.own->~EndPoint();
        free(g.own);
        g.own = nullptr;
    }
    clearEndPoints();
    g.outstandingArrays = 0;
    g.refreshInProgress = false;
    g.calls.clear();
    g.sent.clear();
}

void __cdecl standin_msg_set_config_result(int result) {
    Locked hold;
    g.configResult = result;
}

void __cdecl standin_msg_set_instance_result(int result, int withObject) {
    Locked hold;
    g.instanceResult = result;
    g.instanceWithObject = withObject != 0;
}

void __cdecl standin_msg_set_not_ready(int times) {
    Locked hold;
    g.notReady = times;
}

void __cdecl standin_msg_set_own_endpoint(const char* appId, const char* appVersion,
                                          const char* address) {
    Locked hold;
    // The first call allocates; later ones destroy the old endpoint and build the new one in the
    // same memory.
    if (g.own == nullptr) {
        g.own = static_cast<EndPoint*>(malloc(sizeof(EndPoint)));
    } else {
        g.own->~EndPoint();
    }
    new (g.own) EndPoint(appId, appVersion, address);
}

void __cdecl standin_msg_add_endpoint(const char* appId, const char* appVersion,
                                      const char* address) {
    Locked hold;
    // A null or empty app id is the request to empty the list.
    if (appId == nullptr || appId[0] == '\0') {
        clearEndPoints();
        return;
    }
    // Grows by one element per call, moving the old ones by copy and destroy. Each move raises the
    // first generation word, so after adding A, B and C it is 3 for A, 2 for B and 1 for C.
    EndPoint* grown = static_cast<EndPoint*>(malloc((g.endpointCount + 1) * sizeof(EndPoint)));
    for (size_t i = 0; i < g.endpointCount; ++i) {
        new (&grown[i]) EndPoint(g.endpoints[i]);
        g.endpoints[i].~EndPoint();
    }
    new (&grown[g.endpointCount]) EndPoint(appId, appVersion, address);
    free(g.endpoints);
    g.endpoints = grown;
    ++g.endpointCount;
}

void __cdecl standin_msg_throw_in(const char* operation) {
    Locked hold;
    size_t n = strlen(operation);
    // A longer name is cut to 63 characters to leave room for the terminator.
    if (n >= sizeof g.throwIn) n = sizeof g.throwIn - 1;
    memcpy(g.throwIn, operation, n);
    g.throwIn[n] = '\0';
}

void __cdecl standin_msg_deliver_suite(const char* type, const char* payload,
                                       const char* sourceAddress, const char* headerAppId,
                                       const char* headerAppVersion, const char* destinations) {
    startDeliveryThread();
    // Built in malloc memory because deliverOne deletes it and operator delete here calls free.
    SuiteMessage* message = new (malloc(sizeof(SuiteMessage))) SuiteMessage(type);
    message->SetPayload(payload);
    message->SetHeader(headerAppId, headerAppVersion);
    EndPoint chosen[8];
    size_t count = 0;
    {
        Locked hold;
        // An address that matches no endpoint leaves the message with an empty source. The lock is
        // held through the copying, since findEndPoint returns pointers into the shared array.
        if (const EndPoint* source = findEndPoint(sourceAddress)) message->SetSource(*source);
        const char* at = destinations;
        while (at != nullptr && *at != '\0' && count < 8) {
            char address[128];
            size_t n = 0;
            while (at[n] != '\0' && at[n] != ',' && n < sizeof address - 1) {
                address[n] = at[n];
                ++n;
            }
            address[n] = '\0';
            // Unknown addresses are skipped without a gap: with "a,zz,b" and no endpoint zz,
            // chosen holds a and b and count is 2. Reading stops after eight known ones.
            if (const EndPoint* known = findEndPoint(address)) chosen[count++] = *known;
            at += n;
            if (*at == ',') ++at;
        }
    }
    message->SetDestinations(chosen, count);
    enqueue(message, false);
}

void __cdecl standin_msg_deliver_error(const char* error, const char* fault) {
    startDeliveryThread();
    ErrorMessage* message = new (malloc(sizeof(ErrorMessage))) ErrorMessage(error, fault);
    enqueue(message, true);
}

// Returns 1 once the queue is empty and no item is in delivery, or 0 on timeout. A listener that
// calls it can only time out, as its own delivery is still running.
int __cdecl standin_msg_wait_idle(unsigned long timeoutMs) {
    const unsigned long start = GetTickCount();
    for (;;) {
        {
            Locked hold;
            if (g.head == nullptr && !g.delivering) return 1;
        }
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        if (GetTickCount() - start > timeoutMs) return 0;
        Sleep(1);
    }
}

size_t __cdecl standin_msg_calls(char* buffer, size_t size) {
    Locked hold;
    return g.calls.read(buffer, size);
}

size_t __cdecl standin_msg_sent(char* buffer, size_t size) {
    Locked hold;
    return g.sent.read(buffer, size);
}

// Counts occupied slots, so a listener in both tables counts as two.
int __cdecl standin_msg_listener_count(void) {
    Locked hold;
    int count = 0;
    for (int i = 0; i < kMaxListeners; ++i) {
        count += (g.messageListeners[i] != nullptr) + (g.errorListeners[i] != nullptr);
    }
    return count;
}

int __cdecl standin_msg_refresh_callback_count(void) {
    Locked hold;
    int count = 0;
    for (RefreshCallback callback : g.refreshCallbacks) count += callback != nullptr;
    return count;
}

int __cdecl standin_msg_outstanding_arrays(void) {
    Locked hold;
    return g.outstandingArrays;
}

// Asks the thread to finish and waits for it. A thread that is not running counts as success. On
// timeout it returns 0 and leaves the request set, so the thread still ends once it has emptied
// the queue.
int __cdecl standin_msg_end_delivery(unsigned long timeoutMs) {
    HANDLE thread;
    {
        Locked hold;
        thread = g.thread;
        if (thread == nullptr) return 1;
        g.ending = true;
    }
    SetEvent(g.wake);
    // Waits without the lock, which the thread needs to take items and to see the request. The
    // handles are closed after it has ended, because it waits on the event until then.
    if (WaitForSingleObject(thread, timeoutMs) != 0 /* WAIT_OBJECT_0 */) return 0;
    Locked hold;
    CloseHandle(thread);
    CloseHandle(g.wake);
    // A null thread lets startDeliveryThread create a new one. The request must be cleared as
    // well, or that new thread would return after its first wake.
    g.thread = nullptr;
    g.wake = nullptr;
    g.threadId = 0;
    g.ending = false;
    return 1;
}

unsigned long __cdecl standin_msg_delivery_thread(void) {
    Locked hold;
    return g.threadId;
}

int __stdcall StandinEntry(void*, unsigned long reason, void*) {
    // The entry point also runs for other reasons, such as a new thread, and the lock must be
    // initialized just once, before an exported function uses it.
    if (reason == 1 /* DLL_PROCESS_ATTACH */) {
        InitializeCriticalSection(&g.lock);
        g.instanceWithObject = true;
    }
    // A zero returned on process attach would make the load of the DLL fail.
    return 1;
}

}  // extern "C"
