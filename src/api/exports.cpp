// The nine functions a host calls. Nothing throws out of them.
#include "api/file_logging.h"
#include "host_log/host_text.h"
#include "host_log/log.h"
#include "pellix/pellix_wrapper.h"
#include "session/pellix_interface.h"

namespace pellix {

namespace {

// The session for a query or a send; null, logged, when there is none.
std::shared_ptr<PellixInterface> sessionOrLog() {
    // The shared_ptr handed back keeps the session object alive until the calling export has
    // finished with it, even if closePellix runs on another thread meanwhile.
    std::shared_ptr<PellixInterface> session = PellixInterface::active();
    if (!session) {
        logLine(kError, kExportCategory, u"Could not Pellix interface initialization failed!");
    }
    return session;
}

// Runs `body`, turning anything thrown into `fallback`.
template <typename Result, typename Body>
Result guarded(Result fallback, Body body) {
    try {
        return body();
    } catch (...) {
        // An exception must not cross the C boundary into the host. The fallback has the type of
        // the export's result, and the body's own result is converted to that type.
        return fallback;
    }
}

// Gives 0 when connect answers 0, and 1 for a null app id, a missing session or any other connect
// result; connect's own code is not passed on to the host.
int initialize(HostLogCallback logCallback, const char* appId,
               HostMessageCallback messageCallback) {
    // Tested before anything is stored, so a call without an app id leaves the log callback as it
    // was and creates no session.
    if (appId == nullptr) return 1;
    // Stored once, so that threads logging meanwhile never see the callback missing.
    processLogCallback().store(logCallback != nullptr ? logCallback : setUpFileLogging(),
                               std::memory_order_release);
    // Comes after the store, so the file logging's forwarder is already in place when this line is
    // written.
    if (logCallback == nullptr) logLine(kTrace, kExportCategory, u"Logger initialized.");
    std::shared_ptr<PellixInterface> session = PellixInterface::getOrCreate();
    if (!session) return 1;
    if (session->connect(appId) == 0) {
        // Reached only after a successful connect. When connect fails, the message callback is not
        // handed over, but the log callback stored above stays.
        session->setMessageCallback(messageCallback);
        logLine(kTrace, kExportCategory, u"Pellix interface initialized.");
        return 0;
    }
    logLine(kError, kExportCategory, u"Pellix interface initialization failed!");
    return 1;
}

}  // namespace
}  // namespace pellix

using pellix::guarded;
using pellix::PellixInterface;
using pellix::sessionOrLog;

extern "C" {

PELLIX_EXPORT int PELLIX_CALL initializePellix(HostLogCallback logCallback, const char* appId,
                                               HostMessageCallback messageCallback) {
    return guarded(1, [&] { return pellix::initialize(logCallback, appId, messageCallback); });
}

PELLIX_EXPORT int PELLIX_CALL closePellix(void) {
    // The answer is 0 whether closeActive returns or throws, so the host can't read a failed close
    // from it.
    return guarded(0, [] {
        PellixInterface::closeActive();
        return 0;
    });
}

PELLIX_EXPORT int PELLIX_CALL sendMessage(HostMessage* message) {
    return guarded(1, [&] {
        auto session = sessionOrLog();
        if (!session || message == nullptr) return 1;
        // Null texts read as empty; the host's record is never written.
        HostMessage copy = *message;
        // The copy is shallow: texts the host did supply are still the host's own and must stay
        // valid until send returns. With a null type and a payload of "x", send sees an empty type
        // and the same "x" pointer.
        if (copy.type == nullptr) copy.type = pellix::hostText(u"");
        if (copy.payload == nullptr) copy.payload = pellix::hostText(u"");
        if (copy.appId == nullptr) copy.appId = "";
        if (copy.appVersion == nullptr) copy.appVersion = "";
        return session->send(copy);
    });
}

PELLIX_EXPORT uint32_t PELLIX_CALL getAppPathLen(const char* appId) {
    return guarded(uint32_t{0}, [&] {
        auto session = sessionOrLog();
        // The && binds tighter than the ?:, so both tests guard the call. A 0 may also mean that
        // there was no session, that the app id was null or that something threw.
        return session && appId != nullptr ? session->getAppPathLen(appId) : 0u;
    });
}

PELLIX_EXPORT void PELLIX_CALL getAppPath(const char* appId, PellixChar* buffer,
                                          const int* bufferSize) {
    // The export returns nothing, but guarded needs a result type, hence the 0 that is dropped.
    guarded(0, [&] {
        auto session = sessionOrLog();
        if (session && appId != nullptr && bufferSize != nullptr)
            session->getAppPath(appId, pellix::ownText(buffer), bufferSize);
        return 0;
    });
}

PELLIX_EXPORT bool PELLIX_CALL launchApp(const char* appId, const bool* option,
                                         const char* parameters) {
    return guarded(false, [&] {
        auto session = sessionOrLog();
        if (!session || appId == nullptr) return false;
        // A null option reads as false. This local lives just as long as the launchApp call, so
        // the pointer passed on must not be kept beyond it.
        const bool noOption = false;
        return session->launchApp(appId, option != nullptr ? option : &noOption,
                                  parameters != nullptr ? parameters : "");
    });
}

PELLIX_EXPORT bool PELLIX_CALL isAppRunning(const char* appId) {
    return guarded(false, [&] {
        auto session = sessionOrLog();
        // The session is looked up before the app id is tested, so a missing session is logged
        // even when the app id is null.
        return session && appId != nullptr && session->isAppRunning(appId);
    });
}

PELLIX_EXPORT bool PELLIX_CALL isAppInstalled(const char* appId) {
    return guarded(false, [&] {
        auto session = sessionOrLog();
        return session && appId != nullptr && session->isAppInstalled(appId);
    });
}

PELLIX_EXPORT int PELLIX_CALL getProcessId(const char* appId) {
    return guarded(0, [&] {
        auto session = sessionOrLog();
        // As 0 also stands for no session, a null app id or an exception, a caller can't tell
        // these apart by the result.
        return session && appId != nullptr ? session->getProcessId(appId) : 0;
    });
}

}  // extern "C"
