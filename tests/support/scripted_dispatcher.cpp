/*
 * Plays the message dispatcher for tests: setters script its answers, the interface methods record
 * what the code under test does, and deliver, deliverAsync and fireRefreshed call back into that
 * code from another thread. Scripted answers, records and registered listeners live in one State,
 * guarded by its mutex, which is released before listeners or callbacks run so that they can call
 * the dispatcher again. A second mutex guards only the tracking of overlapping activity.
 * GetInstance creates one Dispatcher bound to the current State, and reset() drops both, so
 * threads from deliverAsync must be joined before it.
 */
#include <algorithm>
#include <condition_variable>

#include "broker_client/broker_text.h"
#include "scripted_broker.h"

namespace pellix::testing {

using namespace tamsa::pellix::api5;

struct ScriptedDispatcher::State {
    mutable std::mutex mutex;
    int setConfigResult = 0;
    int instanceResult = 0;
    bool instanceWithObject = true;
    std::deque<bool> readyAnswers;
    bool readyAfterwards = true;
    std::vector<EndPoint> endpoints;
    EndPoint own{"self", "4.6.0", ":self"};
    bool refreshInProgress = false;
    std::string lastError;
    // When set, registrations belong to the attachment: a repeated add is ignored, ReleaseInstance
    // drops them all, and a Send while detached is not stored in sent.
    bool oneAttachment = false;
    // Tracked even while oneAttachment is off, so turning the model on later starts from the true
    // state.
    bool attached = false;

    std::vector<std::string> calls;
    std::vector<SentMessage> sent;
    std::vector<IPellixMessageListener*> messageListeners;
    std::vector<IPellixMessageListener*> errorListeners;
    std::vector<RefreshCallback> refreshCallbacks;

    // Deliveries and sends in progress, to see overlaps between threads. A send from inside a
    // delivery, on the delivery's thread, is not an overlap.
    std::mutex activityMutex;
    int activeDepth = 0;
    std::thread::id activeThread;
    std::atomic<bool> overlap{false};

    void record(std::string call) {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back(std::move(call));
    }


    // Message listeners are called before error listeners, all with the same message object; a
    // listener registered in both lists is called twice.
    void deliverToListeners(PellixMessage& message) {
        std::vector<IPellixMessageListener*> listeners;
        {
            std::lock_guard<std::mutex> guard(mutex);
            // Works on a copy so that OnMessage runs without the lock; a listener that sends or
            // unregisters would otherwise deadlock. A listener removed after the copy is taken can
            // therefore still be called in this round.
            listeners = messageListeners;
            listeners.insert(listeners.end(), errorListeners.begin(), errorListeners.end());
        }
        for (IPellixMessageListener* listener : listeners) listener->OnMessage(&message);
    }
};

namespace {

class Dispatcher final : public IPellixMessageDispatcher {
public:
    explicit Dispatcher(ScriptedDispatcher::State& state) : s_(state) {}

    void Send(SuiteMessage* message) override {
        ScriptedDispatcher::script().beginActivity();
        // Its destructor ends the activity on each way out, including the early return for a
        // detached send, so that activeDepth comes back down.
        struct End {
            ~End() { ScriptedDispatcher::script().endActivity(); }
        } end;
        SentMessage copy;
        // A null message still counts as a send, stored as a default SentMessage. The message is
        // read here, before the lock, so its accessors run without the mutex held.
        if (message != nullptr) {
            copy.type = typeOf(*message);
            copy.payload = payloadOf(*message);
            copy.source = message->GetSource();
            // GetDestinations writes into the array it is given, so the vector must already have
            // its full size.
            copy.destinations.resize(message->GetDestinationCount());
            message->GetDestinations(copy.destinations.data());
        }
        std::lock_guard<std::mutex> guard(s_.mutex);
        if (s_.oneAttachment && !s_.attached) {
            s_.calls.push_back("Send(detached)");
            return;
        }
        s_.calls.push_back("Send");
        s_.sent.push_back(std::move(copy));
    }
    void AddMessageListener(IPellixMessageListener* listener) override {
        add("AddMessageListener", s_.messageListeners, listener);
    }
    void RemoveMessageListener(IPellixMessageListener* listener) override {
        remove("RemoveMessageListener", s_.messageListeners, listener);
    }
    void AddErrorListener(IPellixMessageListener* listener) override {
        add("AddErrorListener", s_.errorListeners, listener);
    }
    void RemoveErrorListener(IPellixMessageListener* listener) override {
        remove("RemoveErrorListener", s_.errorListeners, listener);
    }
    void AddRefreshCallback(RefreshCallback callback, void* context) override {
        // Only the callback is stored and later compared; whether a context came with it shows in
        // the recorded name alone.
        add(context == nullptr ? "AddRefreshCallback" : "AddRefreshCallback(context)",
            s_.refreshCallbacks, callback);
    }
    void RemoveRefreshCallback(RefreshCallback callback, void* context) override {
        remove(context == nullptr ? "RemoveRefreshCallback" : "RemoveRefreshCallback(context)",
               s_.refreshCallbacks, callback);
    }
    // Does not run the refresh callbacks; a test decides when that happens by calling
    // fireRefreshed().
    void RefreshEndPoints() override { s_.record("RefreshEndPoints"); }
    bool IsRefreshInProgress() override {
        std::lock_guard<std::mutex> guard(s_.mutex);
        s_.calls.push_back("IsRefreshInProgress");
        return s_.refreshInProgress;
    }
    EndPoint GetOwnEndPoint() override {
        std::lock_guard<std::mutex> guard(s_.mutex);
        s_.calls.push_back("GetOwnEndPoint");
        return s_.own;
    }
    bool IsReady() override {
        std::lock_guard<std::mutex> guard(s_.mutex);
        s_.calls.push_back("IsReady");
        // Scripted answers are used up in order, then the fixed one repeats: {false, false}
        // followed by true gives false, false, true, true and so on.
        if (s_.readyAnswers.empty()) return s_.readyAfterwards;
        const bool answer = s_.readyAnswers.front();
        s_.readyAnswers.pop_front();
        return answer;
    }
    // The caller owns the new[] array until it passes it to ReleaseEndPoints. With no endpoints it
    // gets a count of 0 and a null pointer.
    void GetEndPoints(EndPoint** endpoints, size_t* count) override {
        std::lock_guard<std::mutex> guard(s_.mutex);
        s_.calls.push_back("GetEndPoints");
        const size_t n = s_.endpoints.size();
        *count = n;
        *endpoints = n == 0 ? nullptr : new EndPoint[n];
        std::copy(s_.endpoints.begin(), s_.endpoints.end(), n == 0 ? nullptr : *endpoints);
        handedOut_ += n == 0 ? 0 : 1;
    }
    void ReleaseEndPoints(EndPoint* endpoints) override {
        std::lock_guard<std::mutex> guard(s_.mutex);
        s_.calls.push_back("ReleaseEndPoints");
        delete[] endpoints;
        handedOut_ -= endpoints == nullptr ? 0 : 1;
    }

private:
    template <typename T>
    void add(const char* call, std::vector<T>& list, T item) {
        std::lock_guard<std::mutex> guard(s_.mutex);
        s_.calls.push_back(call);
        // Without the one-attachment model duplicates are kept: a listener added twice is called
        // twice per delivery.
        if (s_.oneAttachment && std::find(list.begin(), list.end(), item) != list.end()) return;
        list.push_back(item);
    }
    template <typename T>
    void remove(const char* call, std::vector<T>& list, T item) {
        std::lock_guard<std::mutex> guard(s_.mutex);
        s_.calls.push_back(call);
        // Erases the first match only, so an item added twice needs two removals. Removing an
        // unknown item is recorded but changes nothing.
        auto it = std::find(list.begin(), list.end(), item);
        if (it != list.end()) list.erase(it);
    }

    ScriptedDispatcher::State& s_;
    size_t handedOut_ = 0;
};

Dispatcher* liveDispatcher = nullptr;

}  // namespace

ScriptedDispatcher::ScriptedDispatcher() : state_(std::make_unique<State>()) {}

ScriptedDispatcher& ScriptedDispatcher::script() {
    static ScriptedDispatcher* const instance = new ScriptedDispatcher();
    return *instance;
}

ScriptedDispatcher::State& ScriptedDispatcher::state() { return *state_; }

void ScriptedDispatcher::reset() {
    // The Dispatcher must go before the State it refers to. Registered listeners are forgotten
    // without being told.
    delete liveDispatcher;
    liveDispatcher = nullptr;
    state_ = std::make_unique<State>();
}

void ScriptedDispatcher::setConfigResult(int result) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->setConfigResult = result;
}
void ScriptedDispatcher::setInstanceResult(int result, bool withObject) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->instanceResult = result;
    state_->instanceWithObject = withObject;
}
void ScriptedDispatcher::setReadyAnswers(std::vector<bool> answers, bool afterwards) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->readyAnswers.assign(answers.begin(), answers.end());
    state_->readyAfterwards = afterwards;
}
void ScriptedDispatcher::setEndPoints(std::vector<EndPoint> endpoints) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->endpoints = std::move(endpoints);
}
void ScriptedDispatcher::setOwnEndPoint(EndPoint own) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->own = std::move(own);
}
void ScriptedDispatcher::setRefreshInProgress(bool inProgress) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->refreshInProgress = inProgress;
}

void ScriptedDispatcher::modelOneAttachment(bool on) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->oneAttachment = on;
}

void ScriptedDispatcher::setLastError(std::string text) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->lastError = std::move(text);
}

std::vector<std::string> ScriptedDispatcher::calls() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->calls;
}
size_t ScriptedDispatcher::count(const std::string& call) const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return static_cast<size_t>(std::count(state_->calls.begin(), state_->calls.end(), call));
}
std::vector<SentMessage> ScriptedDispatcher::sent() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->sent;
}
// Clears only the history. Listeners, scripted answers, the attachment and a seen overlap remain,
// so a test can connect first and then count from zero.
void ScriptedDispatcher::clearRecords() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->calls.clear();
    state_->sent.clear();
}
size_t ScriptedDispatcher::listenerCount() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    // A listener registered for both messages and errors counts as two.
    return state_->messageListeners.size() + state_->errorListeners.size();
}
size_t ScriptedDispatcher::refreshCallbackCount() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->refreshCallbacks.size();
}

// Runs the listeners on a thread of their own and waits for them, which keeps the referenced
// message valid throughout. The caller must not hold a lock that a listener needs, or the join
// never returns.
void ScriptedDispatcher::deliver(PellixMessage& message) {
    std::thread worker([this, &message] { state_->deliverToListeners(message); });
    worker.join();
}

// The lambda holds its own shared_ptr, so the message outlives the caller's copy. The caller must
// join or detach the returned thread, since destroying a joinable std::thread ends the process.
std::thread ScriptedDispatcher::deliverAsync(std::shared_ptr<PellixMessage> message) {
    return std::thread([this, message] { state_->deliverToListeners(*message); });
}

void ScriptedDispatcher::fireRefreshed() {
    std::thread worker([this] {
        std::vector<RefreshCallback> callbacks;
        {
            std::lock_guard<std::mutex> guard(state_->mutex);
            // Copied so that a callback may add or remove callbacks without deadlocking on the
            // mutex.
            callbacks = state_->refreshCallbacks;
        }
        for (RefreshCallback callback : callbacks) callback();
    });
    worker.join();
}

// Each call needs a matching endActivity(). If thread A begins and B begins before A ends, the
// depth is 1 with another thread's id and overlap is set; if A begins again instead, the depth
// just rises to 2. Once set, overlap stays until reset().
void ScriptedDispatcher::beginActivity() {
    std::lock_guard<std::mutex> guard(state_->activityMutex);
    if (state_->activeDepth > 0 && state_->activeThread != std::this_thread::get_id())
        state_->overlap = true;
    state_->activeThread = std::this_thread::get_id();
    ++state_->activeDepth;
}

void ScriptedDispatcher::endActivity() {
    std::lock_guard<std::mutex> guard(state_->activityMutex);
    --state_->activeDepth;
}

bool ScriptedDispatcher::overlapSeen() const { return state_->overlap.load(); }

}  // namespace pellix::testing

namespace tamsa::pellix::api5 {

using ::pellix::testing::ScriptedDispatcher;

PellixMessageErrorCode IPellixMessageDispatcher::SetConfig(const char* appId,
                                                         const char* appVersion) {
    auto& s = ScriptedDispatcher::script().state();
    s.record(std::string("SetConfig(") + (appId ? appId : "(null)") + "," +
             (appVersion ? appVersion : "(null)") + ")");
    // record() has to finish with the mutex before it is taken again here.
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.setConfigResult;
}

PellixMessageErrorCode IPellixMessageDispatcher::GetInstance(IPellixMessageDispatcher** dispatcher) {
    auto& s = ScriptedDispatcher::script().state();
    s.record("GetInstance");
    std::lock_guard<std::mutex> guard(s.mutex);
    if (s.instanceWithObject) {
        // Follows the scripted object, not the scripted code: an instance handed out with any
        // result counts as attached.
        s.attached = true;
        if (::pellix::testing::liveDispatcher == nullptr)
            ::pellix::testing::liveDispatcher = new ::pellix::testing::Dispatcher(s);
        *dispatcher = ::pellix::testing::liveDispatcher;
    } else {
        *dispatcher = nullptr;
    }
    return s.instanceResult;
}

void IPellixMessageDispatcher::ReleaseInstance() {
    auto& s = ScriptedDispatcher::script().state();
    s.record("ReleaseInstance");
    std::lock_guard<std::mutex> guard(s.mutex);
    s.attached = false;
    // Without the model, registrations survive the release, and in both cases the Dispatcher
    // object itself lives on until reset().
    if (!s.oneAttachment) return;
    s.messageListeners.clear();
    s.errorListeners.clear();
    s.refreshCallbacks.clear();
}

size_t IPellixMessageDispatcher::GetLastErrorSize() {
    auto& s = ScriptedDispatcher::script().state();
    std::lock_guard<std::mutex> guard(s.mutex);
    // Includes the closing zero byte, so "bad" gives 4, while 0 means there is no error text.
    return s.lastError.empty() ? 0 : s.lastError.size() + 1;
}

bool IPellixMessageDispatcher::GetLastError(char* buffer, size_t bufferSize) {
    auto& s = ScriptedDispatcher::script().state();
    std::lock_guard<std::mutex> guard(s.mutex);
    // Checked before anything is written, so a refused buffer stays unchanged: "bad" needs 4
    // bytes, and a size of 3 returns false.
    if (s.lastError.empty() || buffer == nullptr || bufferSize < s.lastError.size() + 1) return false;
    std::copy(s.lastError.begin(), s.lastError.end(), buffer);
    buffer[s.lastError.size()] = '\0';
    return true;
}

}  // namespace tamsa::pellix::api5
