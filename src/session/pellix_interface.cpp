#include "session/pellix_interface.h"

#include <mutex>
#include <new>

#include "host/log.h"

namespace pellix {
namespace {

constexpr const char* kAttachVersion = "4.6.0";
constexpr int kReadyRetries = 3;
constexpr uint32_t kReadyWaitMs = 1000;

// The process's session pointer. The mutex only guards copying the pointer; whoever uses the
// session keeps its own copy for as long as it does.
std::mutex sessionPointerMutex;
std::shared_ptr<PellixInterface> sessionPointer;
std::atomic<bool> sessionActive{false};

}  // namespace

PellixInterface::PellixInterface() { sessionActive = true; }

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
    if (!sessionActive) return false;
    std::shared_ptr<PellixInterface> session;
    {
        std::lock_guard<std::mutex> guard(sessionPointerMutex);
        session.swap(sessionPointer);
    }
    if (session) session->close();
    return true;
}

int PellixInterface::connect(const char* appId) {
    api5::IPellixController* obtainedController = nullptr;
    const int controllerResult = api5::IPellixController::GetInstance(&obtainedController);
    controller = obtainedController;
    if (controllerResult != 0 || obtainedController == nullptr) {
        logLine(kWarn, kSessionCategory, u"IPellixController creation failed with error code  = %d",
                controllerResult);
    }

    std::lock_guard<platform::RecursiveLock> guard(lock.lock);
    const int configResult = api5::IPellixMessageDispatcher::SetConfig(appId, kAttachVersion);
    if (configResult != 0) {
        logLine(kWarn, kSessionCategory, u"The application is already configured. Error code = %d",
                configResult);
    }

    api5::IPellixMessageDispatcher* obtained = nullptr;
    const int dispatcherResult = api5::IPellixMessageDispatcher::GetInstance(&obtained);
    dispatcher = obtained;
    if (obtained == nullptr || (dispatcherResult != 0 && dispatcherResult != 1)) {
        logLine(kWarn, kSessionCategory,
                u"Is Pellix IPC Broker installed? IPellixMessageDispatcher creation failed with error %d",
                dispatcherResult);
        return 1;
    }

    // A repeated connect registers again; what an earlier connect registered goes first, so
    // that a message is not delivered to the host twice.
    if (registeredWith != nullptr) unregisterFrom(registeredWith);
    obtained->AddMessageListener(&messageListener);
    obtained->AddErrorListener(&errorListener);
    obtained->AddRefreshCallback(&PellixInterface::onEndPointsRefreshed, nullptr);
    registeredWith = obtained;

    bool ready = obtained->IsReady();
    for (int retry = 0; !ready && retry < kReadyRetries; ++retry) {
        platform::current().sleepMs(kReadyWaitMs);
        ready = obtained->IsReady();
    }
    if (!ready) {
        logLine(kWarn, kSessionCategory, u"Pellix dispatcher couldn't initialize till we waited!");
        broadcastMode = true;
        return 0;
    }
    // No endpoint refresh here: the dispatcher has just attached and keeps its list current.
    logLine(kTrace, kSessionCategory, u"Pellix Message dispatcher ready.");
    return 0;
}

void PellixInterface::close() {
    sessionActive = false;
    api5::IPellixMessageDispatcher* released = nullptr;
    {
        std::lock_guard<platform::RecursiveLock> guard(lock.lock);
        released = dispatcher.exchange(nullptr);
        if (released != nullptr) unregisterFrom(released);
        registeredWith = nullptr;
    }
    // Released outside the lock: a delivery in flight on a broker thread may be waiting for the
    // lock, and the broker may wait for its deliveries while it releases. Once the lock is free
    // such a delivery sees no dispatcher and returns.
    if (released != nullptr) api5::IPellixMessageDispatcher::ReleaseInstance();
    api5::IPellixController::ReleaseInstance();
    controller = nullptr;
    messageCallback = nullptr;
}

void PellixInterface::unregisterFrom(api5::IPellixMessageDispatcher* from) {
    from->RemoveMessageListener(&messageListener);
    from->RemoveErrorListener(&errorListener);
    from->RemoveRefreshCallback(&PellixInterface::onEndPointsRefreshed, nullptr);
}

void PellixInterface::refreshEndpoints() {
    logLine(kTrace, kSessionCategory, u"Refreshing pellix endpoints");
    if (api5::IPellixMessageDispatcher* d = dispatcher.load()) d->RefreshEndPoints();
    broadcastMode = true;
}

void PellixInterface::onEndPointsRefreshed() {
    std::shared_ptr<PellixInterface> session = active();
    if (!session || !session->hasDispatcher()) return;
    logLine(kInfo, kSessionCategory, u"Received RefreshEndPoints callback:");
    session->broadcastMode = false;
}

}  // namespace pellix
