// A scripted, in-process stand-in for the broker client libraries. A test says what the static
// operations answer, which endpoints exist and what the controller knows, delivers messages on
// threads of the stand-in's own, and reads back every call that was made.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pellix_broker/pellix_control.h"
#include "pellix_broker/pellix_message5.h"

namespace pellix::testing {

namespace api5 = tamsa::pellix::api5;

// A copy of a message handed to Send.
struct SentMessage {
    std::string type;
    std::string payload;
    api5::EndPoint source;
    std::vector<api5::EndPoint> destinations;
};

class PELLIX_MESSAGE5_API ScriptedDispatcher {
public:
    static ScriptedDispatcher& script();

    // Back to the defaults: every call succeeds, ready at once, no endpoints, nothing recorded.
    // REQUIRES: no instance is in use.
    void reset();

    // --- what the stand-in answers
    void setConfigResult(int result);
    // GetInstance's result, and whether it hands out an object with it.
    void setInstanceResult(int result, bool withObject);
    // IsReady answers these in order, then `afterwards`.
    void setReadyAnswers(std::vector<bool> answers, bool afterwards);
    void setEndPoints(std::vector<api5::EndPoint> endpoints);
    void setOwnEndPoint(api5::EndPoint own);
    void setRefreshInProgress(bool inProgress);
    // What GetLastErrorSize/GetLastError tell; "" (the default): nothing.
    void setLastError(std::string text);
    // As our bus library behaves: a listener or refresh callback is registered once however
    // often it is added, and ReleaseInstance ends the attachment with its registrations (until
    // the next GetInstance, Send delivers nothing). Off by default: every Add is kept.
    void modelOneAttachment(bool on);

    // --- what was called
    // Names of the calls in order, with their text arguments: "SetConfig(app,4.6.0)",
    // "GetInstance", "AddMessageListener", "IsReady", "Send", "RefreshEndPoints", ...
    std::vector<std::string> calls() const;
    size_t count(const std::string& call) const;
    std::vector<SentMessage> sent() const;
    void clearRecords();
    size_t listenerCount() const;
    size_t refreshCallbackCount() const;

    // --- deliveries, each on a thread of the stand-in
    // Delivers to every message listener, then every error listener; waits until done.
    void deliver(api5::PellixMessage& message);
    // The same on a thread that the caller joins.
    std::thread deliverAsync(std::shared_ptr<api5::PellixMessage> message);
    // Calls every registered refresh callback on a stand-in thread; waits until done.
    void fireRefreshed();

    // Send runs inside an activity; a test's message callback opens one too. True once two
    // activities ran at the same time on different threads.
    void beginActivity();
    void endActivity();
    bool overlapSeen() const;

    // For the stand-in's own dispatcher.
    struct State;
    State& state();

private:
    ScriptedDispatcher();
    std::unique_ptr<State> state_;
};

class PELLIX_CONTROL_API ScriptedController {
public:
    static ScriptedController& script();
    void reset();

    void setInstanceResult(int result, bool withObject);
    void setAppPath(const std::string& appId, const std::string& path);
    void setInstalled(const std::string& appId, bool installed);
    void setRunning(const std::string& appId, bool running);
    void setProcessId(const std::string& appId, int pid);
    void setLaunchResult(bool result);

    std::vector<std::string> calls() const;
    size_t count(const std::string& call) const;
    // The arguments of the last LaunchApp.
    struct Launch {
        std::string appId;
        bool option = false;
        std::string parameters;
    };
    Launch lastLaunch() const;
    // Paths handed out and not yet given back.
    size_t outstandingPaths() const;

    struct State;
    State& state();

private:
    ScriptedController();
    std::unique_ptr<State> state_;
};

}  // namespace pellix::testing
