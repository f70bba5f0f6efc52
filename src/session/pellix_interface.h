// The one session of the process: the connection to the broker, the host's message callback,
// the two mode flags and the lock that serialises the use of the dispatcher. The message paths
// and the controller queries are objects of messaging/ that the session owns and lends these to.
#pragma once

#include <cstdint>
#include <memory>

#include "broker_client/broker_client.h"
#include "messaging/controller_queries.h"
#include "messaging/inbound.h"
#include "messaging/outbound.h"
#include "messaging/session_flags.h"
#include "pellix/pellix_wrapper.h"
#include "session/named_lock.h"

namespace pellix {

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

    // 0 connected (possibly in broadcast mode); 1 no dispatcher, or the session was closed
    // before it could connect.
    int connect(const char* appId);
    // Detaches from the broker, unless a later session has connected meanwhile: the broker's
    // attachment is the process's, and that session uses it now. Afterwards no delivery
    // touches this session.
    void close();
    // The dispatcher's refresh callback: a refresh of the endpoint list has finished.
    static void onEndPointsRefreshed();

    // 0 handled (sent, consumed as a command, or suppressed), 1 no dispatcher.
    int send(const HostMessage& message) { return outbound_.send(message); }
    Inbound& inbound() { return inbound_; }

    // --- controller queries (no lock)
    uint32_t getAppPathLen(const char* appId) { return queries_.getAppPathLen(appId); }
    void getAppPath(const char* appId, char16_t* buffer, const int* bufferSize) {
        queries_.getAppPath(appId, buffer, bufferSize);
    }
    bool launchApp(const char* appId, const bool* option, const char* parameters) {
        return queries_.launchApp(appId, option, parameters);
    }
    bool isAppRunning(const char* appId) { return queries_.isAppRunning(appId); }
    bool isAppInstalled(const char* appId) { return queries_.isAppInstalled(appId); }
    int getProcessId(const char* appId) { return queries_.getProcessId(appId); }

    void setMessageCallback(HostMessageCallback callback) { flags_.messageCallback = callback; }
    bool isShuttingDown() const { return flags_.shuttingDown.load(); }
    bool isBroadcastMode() const { return flags_.broadcastMode.load(); }
    bool hasDispatcher() const { return flags_.hasDispatcher.load(); }

private:
    // The steps of connect, each logging its own failure.
    void obtainController();
    void configure(const char* appId);
    bool obtainDispatcher();  // false: no dispatcher, connect ends there
    bool waitUntilReady();    // false: the dispatcher did not become ready in time

    // The dispatcher and the controller, through the one interface to the broker.
    std::unique_ptr<broker::BrokerClient> client_;
    // Held by connect, around the dispatcher teardown of close, around each send and for the
    // whole handling of each delivered message.
    NamedLock lock_{u"PellixWrapper.Dispatcher.Lock.ID"};
    SessionFlags flags_;
    Outbound outbound_{*client_, flags_, lock_.lock};
    Inbound inbound_{*client_, flags_, lock_.lock};
    ControllerQueries queries_{*client_};
};

}  // namespace pellix
