// The one session of the process: the connection to the broker, the host's message callback,
// the two mode flags and the lock that serialises the use of the dispatcher.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/listeners.h"
#include "pellix/pellix_wrapper.h"
#include "session/named_lock.h"
#include "broker_client/pellix_control.h"
#include "broker_client/pellix_message5.h"

namespace pellix {

namespace api5 = tamsa::pellix::api5;

class PellixInterface {
public:
    PellixInterface();
    ~PellixInterface();
    PellixInterface(const PellixInterface&) = delete;
    PellixInterface& operator=(const PellixInterface&) = delete;

    // The session, created when none is active; null (logged) when it cannot be allocated.
    static std::shared_ptr<PellixInterface> getOrCreate();
    // The active session, or null. Deliveries and refresh callbacks hold the copy they get for
    // as long as they use it, so a concurrent closePellix never frees it under them.
    static std::shared_ptr<PellixInterface> active();
    // Ends the active session: close, then drop the process's reference. False when none.
    static bool closeActive();

    // 0 connected (possibly in broadcast mode), 1 no dispatcher.
    int connect(const char* appId);
    // Detaches from the broker. Afterwards no delivery touches the session.
    void close();
    void refreshEndpoints();
    // Registered with the dispatcher: a refresh of the endpoint list has finished.
    static void onEndPointsRefreshed();

    // --- outbound
    // 0 handled (sent, consumed as a command, or suppressed), 1 no dispatcher.
    int send(const HostMessage& message);
    bool applySystemCommand(std::u16string_view type);
    // Sets payload and destinations; false: not to be sent.
    bool addressMessage(std::u16string_view payload, const std::string& appId,
                        const std::string& appVersion, api5::SuiteMessage& suiteMessage);
    bool findEndPoints(const std::string& appId, const std::string& appVersion,
                       std::vector<api5::EndPoint>& found);
    bool resolveEndPoints(const std::string& appId, const std::string& appVersion,
                          std::vector<api5::EndPoint>& found);
    void traceMessage(const api5::SuiteMessage& message);

    // --- inbound (on broker threads)
    void onSuiteMessage(api5::PellixMessage* message);
    void onErrorMessage(api5::PellixMessage* message);
    // Acts on the system types and converts notification payloads into `xml`.
    void processInbound(const HostMessage& hostMessage, std::u16string& xml);
    void reportErrorMessage(const api5::ErrorMessage& message);

    // --- controller queries (no lock)
    uint32_t getAppPathLen(const char* appId);
    void getAppPath(const char* appId, char16_t* buffer, const int* bufferSize);
    bool launchApp(const char* appId, const bool* option, const char* parameters);
    bool isAppRunning(const char* appId);
    bool isAppInstalled(const char* appId);
    int getProcessId(const char* appId);

    void setMessageCallback(HostMessageCallback callback) { messageCallback = callback; }
    bool isShuttingDown() const { return shuttingDown.load(); }
    bool isBroadcastMode() const { return broadcastMode.load(); }
    bool hasDispatcher() const { return dispatcher.load() != nullptr; }

private:
    void unregisterFrom(api5::IPellixMessageDispatcher* from);

    // The installation path from the controller, empty when it has none.
    std::u16string queryAppPath(const char* appId);

    std::atomic<api5::IPellixMessageDispatcher*> dispatcher{nullptr};
    std::atomic<api5::IPellixController*> controller{nullptr};
    // Held by connect, around the dispatcher teardown of close, around each Send and for the
    // whole handling of each delivered message.
    NamedLock lock{u"PellixWrapper.Dispatcher.Lock.ID"};
    // Not guarded by the lock: set and cleared from any thread.
    std::atomic<bool> shuttingDown{false};
    std::atomic<bool> broadcastMode{false};
    std::atomic<HostMessageCallback> messageCallback{nullptr};
    // The process's listeners, never destroyed: a broker thread may still call one after the
    // session that registered it has gone (closePellix from the host's callback, or meanwhile).
    tamsa::PellixWrapper::MyMessageListener& messageListener{
        tamsa::PellixWrapper::MyMessageListener::instance()};
    tamsa::PellixWrapper::MyErrorMessageListener& errorListener{
        tamsa::PellixWrapper::MyErrorMessageListener::instance()};
    // The dispatcher the listeners are registered with (guarded by the lock).
    api5::IPellixMessageDispatcher* registeredWith = nullptr;
};

}  // namespace pellix
