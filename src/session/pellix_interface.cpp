#include "session/pellix_interface.h"

#include <mutex>
#include <new>

#include "broker_client/process_events.h"
#include "host_log/log.h"
#include "util/string_utils.h"

namespace pellix {
namespace {

constexpr const char* kAttachVersion = "4.6.0";
constexpr int kReadyRetries = 3;
constexpr uint32_t kReadyWaitMs = 1000;

// The process's session pointer and whether a session is active, both guarded by the mutex. The
// mutex only guards copying the pointer; whoever uses the session keeps its own copy for as long
// as it does.
std::mutex sessionPointerMutex;
std::shared_ptr<PellixInterface> sessionPointer;
bool sessionActive = false;

// The broker's attachment belongs to the process, not to a session: the dispatcher is one
// object, and its registration is the process's (broker::ProcessEvents). A session that closes
// while a later one connects must therefore leave the attachment to the later one. Held by
// connect while it attaches and by close while it detaches and releases, which also serialises
// the registration; never held while waiting for a session lock.
struct Attachment {
    std::mutex mutex;
    // The session that connected last, until it closes.
    const PellixInterface* owner = nullptr;
};

Attachment& attachment() {
    static Attachment* const shared = new Attachment();
    return *shared;
}

// What the dispatcher tells, handed to the active session. Process-wide and never destroyed: a
// broker thread may deliver after the session that attached it has gone. Each delivery holds
// the session it got for as long as it uses it.
class SessionEvents final : public broker::BrokerEvents {
public:
    void onMessage(const broker::InboundMessage& message) override {
        if (std::shared_ptr<PellixInterface> session = PellixInterface::active())
            session->inbound().onSuiteMessage(message);
    }
    void onErrorMessage(const broker::InboundMessage& message) override {
        if (std::shared_ptr<PellixInterface> session = PellixInterface::active())
            session->inbound().onErrorMessage(message);
    }
    void onEndPointsRefreshed() override { PellixInterface::onEndPointsRefreshed(); }
};

SessionEvents& sessionEvents() {
    static SessionEvents* const events = new SessionEvents();
    return *events;
}

// A closePellix on another thread may have taken this session out of the pointer before the
// session lock was taken; its close() has then run already, and nothing would undo an attach.
// A close that takes the session out later waits for the session lock and detaches afterwards.
bool isTheSession(const PellixInterface* session) {
    std::lock_guard<std::mutex> pointer(sessionPointerMutex);
    return sessionPointer.get() == session;
}

}  // namespace

// Constructed under the session pointer's mutex, by getOrCreate.
PellixInterface::PellixInterface() : client_(broker::makeBrokerClient()) { sessionActive = true; }

PellixInterface::~PellixInterface() = default;

std::shared_ptr<PellixInterface> PellixInterface::getOrCreate() {
    std::lock_guard<std::mutex> guard(sessionPointerMutex);
    if (sessionActive && sessionPointer) return sessionPointer;
    try {
        sessionPointer = std::make_shared<PellixInterface>();
    } catch (const std::bad_alloc&) {
        logLine(kError, kSessionCategory, u"Unable to allocate Tolvane singleton object!");
        return nullptr;
    }
    return sessionPointer;
}

std::shared_ptr<PellixInterface> PellixInterface::active() {
    std::lock_guard<std::mutex> guard(sessionPointerMutex);
    return sessionPointer;
}

bool PellixInterface::closeActive() {
    std::shared_ptr<PellixInterface> session;
    {
        std::lock_guard<std::mutex> guard(sessionPointerMutex);
        if (!sessionActive) return false;
        sessionActive = false;
        session.swap(sessionPointer);
    }
    if (session) session->close();
    return true;
}

int PellixInterface::connect(const char* appId) {
    std::lock_guard<platform::RecursiveLock> guard(lock_.lock);
    if (!isTheSession(this)) return 1;
    {
        Attachment& shared = attachment();
        std::lock_guard<std::mutex> attaching(shared.mutex);
        shared.owner = this;
        obtainController();
        configure(appId);
        if (!obtainDispatcher()) return 1;
        // What an earlier connect registered, this session's or another's, goes first.
        broker::ProcessEvents::attach(*client_, sessionEvents());
    }
    if (!waitUntilReady()) {
        logLine(kWarn, kSessionCategory, u"Pellix dispatcher couldn't initialize till we waited!");
        flags_.broadcastMode = true;
        return 0;
    }
    // No endpoint refresh here: the dispatcher has just attached and keeps its list current.
    logLine(kTrace, kSessionCategory, u"Pellix Message dispatcher ready.");
    return 0;
}

void PellixInterface::obtainController() {
    bool obtained = false;
    const int result = client_->obtainController(obtained);
    if (result != broker::kDone || !obtained) {
        logLine(kWarn, kSessionCategory, u"IPellixController creation failed with error code  = %d",
                result);
    }
}

void PellixInterface::configure(const char* appId) {
    const int result = client_->setConfig(appId, kAttachVersion);
    if (result != broker::kDone) {
        logLine(kWarn, kSessionCategory, u"The application is already configured. Error code = %d",
                result);
    }
}

bool PellixInterface::obtainDispatcher() {
    bool obtained = false;
    const int result = client_->obtainDispatcher(obtained);
    flags_.hasDispatcher = obtained;
    if (obtained && (result == broker::kDone || result == broker::kAttachedBefore)) return true;
    logLine(kWarn, kSessionCategory,
            u"Is Pellix IPC Broker installed? IPellixMessageDispatcher creation failed with error %d",
            result);
    const std::string reason = client_->lastError();
    if (!reason.empty()) {
        logLine(kWarn, kSessionCategory, u"Pellix IPC Broker not reached: %s",
                StringUtils::AsNative(reason).c_str());
    }
    return false;
}

bool PellixInterface::waitUntilReady() {
    bool ready = client_->isReady();
    for (int retry = 0; !ready && retry < kReadyRetries; ++retry) {
        platform::current().sleepMs(kReadyWaitMs);
        ready = client_->isReady();
    }
    return ready;
}

void PellixInterface::close() {
    Attachment& shared = attachment();
    std::unique_lock<platform::RecursiveLock> guard(lock_.lock);
    std::lock_guard<std::mutex> detaching(shared.mutex);
    const bool owner = shared.owner == this;
    const bool hadDispatcher = flags_.hasDispatcher.exchange(false);
    if (owner && hadDispatcher) client_->detach();
    // Released outside the session lock: a delivery in flight on a broker thread may be waiting
    // for the lock, and the broker may wait for its deliveries while it releases. Once the lock
    // is free such a delivery sees no dispatcher and returns.
    guard.unlock();
    if (owner) {
        if (hadDispatcher) client_->releaseDispatcher();
        client_->releaseController();
        broker::ProcessEvents::released();
        shared.owner = nullptr;
    }
    flags_.messageCallback = nullptr;
}

void PellixInterface::onEndPointsRefreshed() {
    std::shared_ptr<PellixInterface> session = active();
    if (!session || !session->hasDispatcher()) return;
    logLine(kInfo, kSessionCategory, u"Received RefreshEndPoints callback:");
    session->flags_.broadcastMode = false;
}

}  // namespace pellix
