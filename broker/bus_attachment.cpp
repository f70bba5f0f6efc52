// The attachment as a whole: creating it, releasing it, the endpoint table's bus
// callbacks and the lists of listeners and refresh callbacks.
#include "bus_attachment.h"

#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "bus_connection.h"
#include "bus_names.h"
#include "bus_support.h"
#include "wire_format.h"

namespace pellix::bus {

using api5::EndPoint;
using api5::IPellixMessageListener;
using api5::RefreshCallback;

BusAttachment::BusAttachment(std::string appId, std::string appVersion)
    : appId_(std::move(appId)), appVersion_(std::move(appVersion)) {}

BusAttachment::~BusAttachment() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

int BusAttachment::create(const std::string& appId, const std::string& appVersion,
                          std::shared_ptr<BusAttachment>* out, std::string* reason) {
    out->reset();
    std::shared_ptr<BusAttachment> attachment(new BusAttachment(appId, appVersion));
    if (const int result = attachment->connect(reason); result != 0) {
        attachment->teardown();
        return result;
    }
    attachment->thread_ = std::thread(&BusAttachment::threadMain, attachment);
    std::unique_lock<std::mutex> lock(attachment->attachMutex_);
    const bool finished = attachment->attachDone_.wait_for(lock, std::chrono::microseconds(kAttachWaitUsec),
                                                           [&] { return attachment->attachFinished_; });
    if (finished && attachment->attachResult_ != 0) {
        // The thread ends without running: nobody else holds the attachment.
        *reason = attachment->attachReason_;
        const int result = attachment->attachResult_;
        lock.unlock();
        attachment->thread_.join();
        return result;
    }
    attachment->handedOver_ = !finished;
    lock.unlock();
    reason->clear();
    *out = std::move(attachment);
    return 0;
}

int BusAttachment::connect(std::string* reason) {
    int error = 0;
    // Connecting to a local socket does not wait for the daemon; the handshake runs on the thread.
    bus_ = openBus(&error, reason);
    if (bus_ == nullptr) return kNoBus;
    connected_ = true;
    where_ = "bus \"" + sessionAddress() + "\"";
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        *reason = "no wake-up descriptor: " + errnoText(-errno);
        return kNoBus;
    }
    return 0;
}

std::string BusAttachment::attachFailure() {
    std::lock_guard<std::mutex> guard(attachMutex_);
    return attachFinished_ && attachResult_ != 0 ? attachReason_ : std::string();
}

const EndPoint& BusAttachment::ownEndPoint() const {
    static const EndPoint* const none = new EndPoint();
    return ownKnown_ ? own_ : *none;
}

void BusAttachment::release() {
    {
        std::lock_guard<std::mutex> listeners(listenersMutex_);
        messageListeners_.clear();
        errorListeners_.clear();
        refreshCallbacks_.clear();
    }
    std::unique_lock<std::mutex> state(stateMutex_);
    stopping_ = true;
    stopRequested_ = true;
    if (!thread_.joinable() || delivering_ || std::this_thread::get_id() == thread_.get_id()) {
        // The thread is inside a listener, possibly this very call's caller, or one waiting
        // for a lock that our caller holds: it ends when that returns. What was sent must not
        // wait for it: a host that exits right after this call would lose it.
        if (thread_.joinable()) thread_.detach();
        state.unlock();
        teardown();
        return;
    }
    state.unlock();
    wake();
    thread_.join();
}

// --- the endpoint table's news from the bus

int BusAttachment::onNameOwnerChanged(sd_bus_message* m, void* data, sd_bus_error*) {
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (!readOwnerChange(m, &name, &newOwner, &oldOwner)) return 0;
    auto* self = static_cast<BusAttachment*>(data);
    if (oldOwner != nullptr && *oldOwner != '\0' && (newOwner == nullptr || *newOwner == '\0'))
        self->forgetPeer(oldOwner);
    // While attaching, changes are part of the list the attach ends with, not news.
    if (self->endpoints_.ownerChanged(name, newOwner) && self->ready_) self->scheduleRefresh();
    return 0;
}

int BusAttachment::onRefreshReply(sd_bus_message*, void* data, sd_bus_error*) {
    auto* self = static_cast<BusAttachment*>(data);
    // The bus answers in order: every change it announced before has been applied by now, so
    // this callback reports those that wait for their turn as well.
    self->refreshInProgress_ = false;
    self->refreshFirstUsec_ = self->refreshDueUsec_ = 0;
    self->post({Event::Kind::Refreshed, nullptr});
    return 0;
}

void BusAttachment::refreshEndPoints() {
    std::lock_guard<std::mutex> guard(busMutex_);
    if (!connected_) {
        post({Event::Kind::Refreshed, nullptr});
        wake();
        return;
    }
    refreshInProgress_ = true;
    const int r = sd_bus_call_method_async(bus_, nullptr, kDaemon, kDaemonPath, kDaemon, "GetId",
                                           &BusAttachment::onRefreshReply, this, "");
    if (r < 0) {
        refreshInProgress_ = false;
        post({Event::Kind::Refreshed, nullptr});
    }
    wake();
}

void BusAttachment::scheduleRefresh() {
    const uint64_t now = monotonicUsec();
    if (refreshFirstUsec_ == 0) refreshFirstUsec_ = now;
    refreshDueUsec_ = std::min(now + kRefreshQuietUsec, refreshFirstUsec_ + kRefreshLatestUsec * refreshStretch_);
}

void BusAttachment::postDueRefresh() {
    if (refreshDueUsec_ == 0 || monotonicUsec() < refreshDueUsec_) return;
    // A burst that outlasted its wait: the next report of it waits twice as long, so that a
    // long stream of changes makes few lines; a quiet gap starts over.
    const bool cut = refreshDueUsec_ == refreshFirstUsec_ + kRefreshLatestUsec * refreshStretch_;
    refreshStretch_ = cut ? std::min<uint64_t>(refreshStretch_ * 2, kRefreshLongestStretch) : 1;
    refreshFirstUsec_ = refreshDueUsec_ = 0;
    post({Event::Kind::Refreshed, nullptr});
}

std::shared_ptr<const std::vector<EndPoint>> BusAttachment::endPoints() {
    if (!ownKnown_) return nullptr;
    return endpoints_.snapshot();
}

// --- listeners

namespace {

template <typename T>
void addOnce(std::vector<T>& list, T item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

template <typename T>
void removeItem(std::vector<T>& list, T item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

void BusAttachment::addMessageListener(IPellixMessageListener* listener) {
    if (listener == nullptr) return;
    std::lock_guard<std::mutex> guard(listenersMutex_);
    addOnce(messageListeners_, listener);
}
void BusAttachment::removeMessageListener(IPellixMessageListener* listener) {
    std::lock_guard<std::mutex> guard(listenersMutex_);
    removeItem(messageListeners_, listener);
}
void BusAttachment::addErrorListener(IPellixMessageListener* listener) {
    if (listener == nullptr) return;
    std::lock_guard<std::mutex> guard(listenersMutex_);
    addOnce(errorListeners_, listener);
}
void BusAttachment::removeErrorListener(IPellixMessageListener* listener) {
    std::lock_guard<std::mutex> guard(listenersMutex_);
    removeItem(errorListeners_, listener);
}
void BusAttachment::addRefreshCallback(RefreshCallback callback, void* context) {
    if (callback == nullptr) return;
    std::lock_guard<std::mutex> guard(listenersMutex_);
    addOnce(refreshCallbacks_, std::make_pair(callback, context));
}
void BusAttachment::removeRefreshCallback(RefreshCallback callback, void* context) {
    std::lock_guard<std::mutex> guard(listenersMutex_);
    removeItem(refreshCallbacks_, std::make_pair(callback, context));
}

}  // namespace pellix::bus
