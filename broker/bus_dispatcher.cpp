/*
 * Forwards the calls of the message interface to the current attachment and keeps what has to
 * outlast one: the configuration, the last error and the endpoint lists still held by callers.
 * SetConfig has to come before the first GetInstance, which attaches; ReleaseInstance detaches. A
 * forwarded call first takes its own shared pointer from current(), so a detach on another thread
 * cannot free the attachment under it. Where configMutex_ and currentMutex_ are both needed,
 * configMutex_ is taken first; keep that order to avoid a deadlock.
 */
#include "bus_dispatcher.h"

#include "pellix_broker/endpoint_changes.h"
#include "pellix_broker/send_room.h"

#include <algorithm>
#include <cstring>

namespace pellix::bus {

using api5::EndPoint;
using api5::IPellixMessageListener;
using api5::RefreshCallback;
using api5::SuiteMessage;

BusDispatcher& BusDispatcher::instance() {
    // Outlives every static destructor: a host thread may still be inside a call at exit.
    static BusDispatcher* const dispatcher = new BusDispatcher();
    return *dispatcher;
}

int BusDispatcher::setConfig(const char* appId, const char* appVersion) {
    if (appId == nullptr || appVersion == nullptr) return kInvalidConfig;
    std::lock_guard<std::mutex> guard(configMutex_);
    // The identity cannot change under a live attachment; it takes a detach first. The strings are
    // copied below, so the caller's pointers need not outlive the call.
    if (current()) return kAlreadyAttached;
    configured_ = true;
    appId_ = appId;
    appVersion_ = appVersion;
    return 0;
}

int BusDispatcher::attach() {
    std::string reason;
    int result = 1;
    {
        std::lock_guard<std::mutex> guard(configMutex_);
        // Already attached: the existing attachment stays and the result is 1, which GetInstance
        // treats as success. The reason stays empty, so this also clears an earlier error.
        if (current()) {
            result = 1;
        } else if (!configured_) {
            result = kNotConfigured;
            reason = "GetInstance was called before SetConfig";
        } else {
            std::shared_ptr<BusAttachment> attachment;
            // Runs under configMutex_ but not currentMutex_. Other threads' calls therefore do not
            // block during a slow attach; they see a detached dispatcher until the pointer is
            // stored below.
            result = BusAttachment::create(appId_, appVersion_, &attachment, &reason);
            if (result == 0) {
                std::lock_guard<std::mutex> pointer(currentMutex_);
                current_ = std::move(attachment);
                EndpointTable::countChange();
            }
        }
    }
    std::lock_guard<std::mutex> guard(lastErrorMutex_);
    lastError_ = std::move(reason);
    return result;
}

std::string BusDispatcher::lastError() {
    {
        std::lock_guard<std::mutex> guard(lastErrorMutex_);
        // A failure recorded by attach comes first. The attachment is asked only when there is
        // none.
        if (!lastError_.empty()) return lastError_;
    }
    // An attach that went on in the background and gave up.
    const auto a = current();
    return a ? a->attachFailure() : std::string();
}

void BusDispatcher::detach() {
    std::shared_ptr<BusAttachment> released;
    {
        std::lock_guard<std::mutex> guard(configMutex_);
        std::lock_guard<std::mutex> pointer(currentMutex_);
        // After the swap new calls find no attachment, while calls already under way keep theirs
        // through their own pointer. The change is counted even if nothing was attached.
        released.swap(current_);
        EndpointTable::countChange();
    }
    // Outside the locks: a release may wait for the daemon, and a listener may be releasing.
    if (released) released->release();
}

std::shared_ptr<BusAttachment> BusDispatcher::current() {
    std::lock_guard<std::mutex> guard(currentMutex_);
    return current_;
}

void BusDispatcher::Send(SuiteMessage* message) {
    if (message == nullptr) return;
    if (const auto a = current()) a->send(*message);
}

void BusDispatcher::awaitSendRoom(size_t bodyBytes, const EndPoint* destinations, size_t count) {
    if (const auto a = current()) a->awaitSendRoom(bodyBytes, destinations, count);
}

void BusDispatcher::AddMessageListener(IPellixMessageListener* listener) {
    if (const auto a = current()) a->addMessageListener(listener);
}
void BusDispatcher::RemoveMessageListener(IPellixMessageListener* listener) {
    if (const auto a = current()) a->removeMessageListener(listener);
}
void BusDispatcher::AddErrorListener(IPellixMessageListener* listener) {
    if (const auto a = current()) a->addErrorListener(listener);
}
void BusDispatcher::RemoveErrorListener(IPellixMessageListener* listener) {
    if (const auto a = current()) a->removeErrorListener(listener);
}
void BusDispatcher::AddRefreshCallback(RefreshCallback callback, void* context) {
    if (const auto a = current()) a->addRefreshCallback(callback, context);
}
void BusDispatcher::RemoveRefreshCallback(RefreshCallback callback, void* context) {
    if (const auto a = current()) a->removeRefreshCallback(callback, context);
}

void BusDispatcher::RefreshEndPoints() {
    if (const auto a = current()) a->refreshEndPoints();
}

bool BusDispatcher::IsRefreshInProgress() {
    const auto a = current();
    return a && a->isRefreshInProgress();
}

EndPoint BusDispatcher::GetOwnEndPoint() {
    const auto a = current();
    return a ? a->ownEndPoint() : EndPoint();
}

bool BusDispatcher::IsReady() {
    const auto a = current();
    return a && a->isReady();
}

void BusDispatcher::GetEndPoints(EndPoint** endpoints, size_t* count) {
    if (endpoints == nullptr || count == nullptr) return;
    *endpoints = nullptr;
    *count = 0;
    const auto a = current();
    if (!a) return;
    auto list = a->endPoints();
    // An empty list is reported as null and 0 and is not recorded, so there is nothing to give
    // back.
    if (!list || list->empty()) return;
    std::lock_guard<std::mutex> guard(handedOutMutex_);
    // Keyed by the address of the first element. Two calls that get the same list share one entry
    // with holders at 2; the first release leaves 1 and the second erases it. While the entry
    // holds the list its memory cannot be reused, so a newer list gets a different key.
    HandedOut& out = handedOut_[list->data()];
    out.list = std::move(list);
    ++out.holders;
    // The array stays ours; callers only read it.
    *endpoints = const_cast<EndPoint*>(out.list->data());
    *count = out.list->size();
}

// Works after a detach too, because the map and not the attachment keeps the list alive. Each
// successful GetEndPoints needs one release; the array may be gone after the last.
void BusDispatcher::ReleaseEndPoints(EndPoint* endpoints) {
    std::lock_guard<std::mutex> guard(handedOutMutex_);
    const auto out = handedOut_.find(endpoints);
    if (out == handedOut_.end()) return;  // not one of ours
    if (--out->second.holders == 0) handedOut_.erase(out);
}

}  // namespace pellix::bus

namespace tamsa::pellix::api5 {

using ::pellix::bus::BusDispatcher;

PellixMessageErrorCode IPellixMessageDispatcher::SetConfig(const char* appId, const char* appVersion) {
    return BusDispatcher::instance().setConfig(appId, appVersion);
}

PellixMessageErrorCode IPellixMessageDispatcher::GetInstance(IPellixMessageDispatcher** dispatcher) {
    if (dispatcher == nullptr) return ::pellix::bus::kInvalidConfig;
    BusDispatcher& d = BusDispatcher::instance();
    // Both 0 (newly attached) and 1 (already attached) hand out the dispatcher. Any other code
    // gives the caller null.
    const int result = d.attach();
    *dispatcher = result == 0 || result == 1 ? &d : nullptr;
    return result;
}

void IPellixMessageDispatcher::ReleaseInstance() { BusDispatcher::instance().detach(); }

// Counts the terminating zero, so the result is 1 when there is no error. The text is fetched anew
// by GetLastError and may have changed in between.
size_t IPellixMessageDispatcher::GetLastErrorSize() { return BusDispatcher::instance().lastError().size() + 1; }

bool IPellixMessageDispatcher::GetLastError(char* buffer, size_t bufferSize) {
    if (buffer == nullptr || bufferSize == 0) return false;
    const std::string error = BusDispatcher::instance().lastError();
    // Leaves room for the terminator. A 10-byte error and an 8-byte buffer give n = 7: seven bytes
    // are copied, the zero goes to index 7 and the result is false to signal the cut.
    const size_t n = std::min(error.size(), bufferSize - 1);
    std::memcpy(buffer, error.data(), n);
    buffer[n] = '\0';
    return n == error.size();
}

}  // namespace tamsa::pellix::api5

// A null destinations array counts as zero destinations, whatever count says. Exceptions stop here
// and the caller simply goes on without the wait.
void PellixMessage5AwaitSendRoom(size_t bodyBytes, const tamsa::pellix::api5::EndPoint* destinations, size_t count) {
    try {
        ::pellix::bus::BusDispatcher::instance().awaitSendRoom(bodyBytes, destinations, destinations ? count : 0);
    } catch (...) {
    }
}

// Reads the counter without going through the dispatcher, so it answers when detached as well.
// attach and detach raise it, which lets a caller compare two values to notice either.
uint64_t PellixMessage5EndPointChanges() { return ::pellix::bus::EndpointTable::changes(); }
