/*
 * Stands in for the controller interface in tests: a test scripts the answers through
 * ScriptedController's setters, the code under test calls IPellixController, and the calls are
 * noted for the test to read back. Answers and records share one State behind one mutex, so both
 * sides may run on different threads. GetInstance builds a single Controller on demand, bound by
 * reference to the current State, and hands out that same object until reset(). reset() discards
 * Controller and State together, so pointers and scripted answers from before it no longer hold.
 */
#include <algorithm>
#include <cstring>

#include "scripted_broker.h"

namespace pellix::testing {

using namespace tamsa::pellix::api5;

struct ScriptedController::State {
    mutable std::mutex mutex;
    int instanceResult = 0;
    bool instanceWithObject = true;
    std::map<std::string, std::string> paths;
    std::set<std::string> installed;
    std::set<std::string> running;
    std::map<std::string, int> pids;
    bool launchResult = true;
    std::vector<std::string> calls;
    Launch lastLaunch;
    size_t outstandingPaths = 0;

    // Takes the mutex itself, so the caller must not hold it: std::mutex is not recursive. Methods
    // that already hold the lock push to calls directly.
    void record(std::string call) {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back(std::move(call));
    }
};

namespace {

// Null becomes the text "(null)" because building a std::string from a null pointer is undefined.
std::string text(const char* s) { return s != nullptr ? s : "(null)"; }

class Controller final : public IPellixController {
public:
    explicit Controller(ScriptedController::State& state) : s_(state) {}

    bool LaunchApp(const char* appId, bool option, const char* parameters) override {
        std::lock_guard<std::mutex> guard(s_.mutex);
        s_.calls.push_back("LaunchApp(" + text(appId) + ")");
        // Kept even when the scripted result is false. The call text holds only the id, so option
        // and parameters can be checked only through lastLaunch().
        s_.lastLaunch = {text(appId), option, text(parameters)};
        return s_.launchResult;
    }
    bool IsAppInstalled(const char* appId) override {
        std::lock_guard<std::mutex> guard(s_.mutex);
        s_.calls.push_back("IsAppInstalled(" + text(appId) + ")");
        return s_.installed.count(text(appId)) != 0;
    }
    bool IsAppRunning(const char* appId) override {
        std::lock_guard<std::mutex> guard(s_.mutex);
        s_.calls.push_back("IsAppRunning(" + text(appId) + ")");
        return s_.running.count(text(appId)) != 0;
    }
    // An unscripted id returns false and leaves *path untouched. Otherwise the caller owns the
    // new[] copy until it passes it to ReleaseAppPath.
    bool GetAppPath(const char* appId, char** path) override {
        std::lock_guard<std::mutex> guard(s_.mutex);
        s_.calls.push_back("GetAppPath(" + text(appId) + ")");
        auto it = s_.paths.find(text(appId));
        if (it == s_.paths.end()) return false;
        *path = new char[it->second.size() + 1];
        // size() leaves out the closing zero byte, hence the extra one: a path of 6 characters
        // takes 7 bytes.
        std::memcpy(*path, it->second.c_str(), it->second.size() + 1);
        ++s_.outstandingPaths;
        return true;
    }
    void ReleaseAppPath(char* path) override {
        std::lock_guard<std::mutex> guard(s_.mutex);
        s_.calls.push_back("ReleaseAppPath");
        // A null release is recorded but not counted: the counter is unsigned, and a decrement
        // from 0 would wrap to a huge number.
        if (path != nullptr) --s_.outstandingPaths;
        delete[] path;
    }
    int GetProcessId(const char* appId) override {
        std::lock_guard<std::mutex> guard(s_.mutex);
        s_.calls.push_back("GetProcessId(" + text(appId) + ")");
        auto it = s_.pids.find(text(appId));
        return it == s_.pids.end() ? 0 : it->second;
    }

private:
    ScriptedController::State& s_;
};

Controller* liveController = nullptr;

}  // namespace

ScriptedController::ScriptedController() : state_(std::make_unique<State>()) {}

ScriptedController& ScriptedController::script() {
    // Allocated once and not destroyed, so calls made while other static objects are being
    // destroyed still find it.
    static ScriptedController* const instance = new ScriptedController();
    return *instance;
}

ScriptedController::State& ScriptedController::state() { return *state_; }

void ScriptedController::reset() {
    // The Controller goes first because it refers to the old State. No other thread may be inside
    // a call here, since the mutex it would hold is destroyed with that State.
    delete liveController;
    liveController = nullptr;
    state_ = std::make_unique<State>();
}

void ScriptedController::setInstanceResult(int result, bool withObject) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->instanceResult = result;
    state_->instanceWithObject = withObject;
}
void ScriptedController::setAppPath(const std::string& appId, const std::string& path) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->paths[appId] = path;
}
void ScriptedController::setInstalled(const std::string& appId, bool installed) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    if (installed) state_->installed.insert(appId);
    else state_->installed.erase(appId);
}
void ScriptedController::setRunning(const std::string& appId, bool running) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    if (running) state_->running.insert(appId);
    else state_->running.erase(appId);
}
void ScriptedController::setProcessId(const std::string& appId, int pid) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->pids[appId] = pid;
}
void ScriptedController::setLaunchResult(bool result) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->launchResult = result;
}
std::vector<std::string> ScriptedController::calls() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->calls;
}
size_t ScriptedController::count(const std::string& call) const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    // Compares the whole text: "IsAppRunning" does not count a recorded "IsAppRunning(x)".
    return static_cast<size_t>(std::count(state_->calls.begin(), state_->calls.end(), call));
}
ScriptedController::Launch ScriptedController::lastLaunch() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->lastLaunch;
}
size_t ScriptedController::outstandingPaths() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->outstandingPaths;
}

}  // namespace pellix::testing

namespace tamsa::pellix::api5 {

using ::pellix::testing::ScriptedController;

PellixControlErrorCode IPellixController::GetInstance(IPellixController** controller) {
    auto& s = ScriptedController::script().state();
    s.record("GetInstance");
    // Locked only after record() has released the mutex; taking it earlier would deadlock.
    std::lock_guard<std::mutex> guard(s.mutex);
    // The object and the returned code are scripted separately, so a test can pair any code with
    // an object or with null.
    if (s.instanceWithObject) {
        if (::pellix::testing::liveController == nullptr)
            ::pellix::testing::liveController = new ::pellix::testing::Controller(s);
        *controller = ::pellix::testing::liveController;
    } else {
        *controller = nullptr;
    }
    return s.instanceResult;
}

// Only records. The Controller stays alive, and a later GetInstance returns the same pointer until
// reset().
void IPellixController::ReleaseInstance() { ScriptedController::script().state().record("ReleaseInstance"); }

}  // namespace tamsa::pellix::api5
