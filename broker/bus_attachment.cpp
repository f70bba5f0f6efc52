#include "bus_attachment.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bus_connection.h"
#include "bus_names.h"
#include "message_texts.h"
#include "wire_format.h"

namespace pellix::bus {

using api5::EndPoint;
using api5::ErrorMessage;
using api5::IPellixMessageListener;
using api5::RefreshCallback;
using api5::SuiteMessage;

namespace {

constexpr const char* kDaemon = "org.freedesktop.DBus";
constexpr const char* kDaemonPath = "/org/freedesktop/DBus";
// How many bus messages the thread reads at most before it looks at its other work.
constexpr int kProcessBatch = 64;
// A release waits for the daemon to confirm that it has read our last messages for as long as
// it keeps reading them; it gives up after this long without progress.
constexpr uint64_t kClosingStallUsec = 2u * 1000 * 1000;

std::string errnoText(int negativeErrno) { return std::strerror(-negativeErrno); }

uint64_t monotonicUsec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

// What we sent that the daemon has not read yet: messages still queued in the connection and
// bytes still in the socket.
std::pair<uint64_t, uint64_t> unreadBySender(sd_bus* bus) {
    uint64_t queued = 0;
    if (sd_bus_get_n_queued_write(bus, &queued) < 0) queued = 0;
    int inSocket = 0;
    if (::ioctl(sd_bus_get_fd(bus), SIOCOUTQ, &inSocket) < 0) inSocket = 0;
    return {queued, uint64_t(inSocket)};
}

int onClosingReply(sd_bus_message*, void* answered, sd_bus_error*) {
    *static_cast<bool*>(answered) = true;  // an error reply ends the wait as well
    return 0;
}

struct MessageRef {
    sd_bus_message* m = nullptr;
    ~MessageRef() { sd_bus_message_unref(m); }
};

}  // namespace

BusAttachment::BusAttachment(std::string appId, std::string appVersion)
    : appId_(std::move(appId)), appVersion_(std::move(appVersion)) {}

BusAttachment::~BusAttachment() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

int BusAttachment::create(const std::string& appId, const std::string& appVersion,
                          std::shared_ptr<BusAttachment>* out) {
    out->reset();
    std::shared_ptr<BusAttachment> attachment(new BusAttachment(appId, appVersion));
    const int result = attachment->attach();
    if (result != 0) {
        attachment->teardown();
        return result;
    }
    attachment->thread_ = std::thread(&BusAttachment::threadMain, attachment);
    *out = std::move(attachment);
    return 0;
}

int BusAttachment::attach() {
    int error = 0;
    bus_ = openBus(&error);
    if (bus_ == nullptr) return kNoBus;
    connected_ = true;
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) return kNoBus;

    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus_, &unique) < 0) return kNoBus;
    const std::string ownName = endpointName({appId_, appVersion_, unique});
    if (ownName.empty()) return kInvalidConfig;
    own_ = EndPoint(appId_, appVersion_, ownName);

    // Subscribe before taking the name and listing, so that no arrival falls between the two.
    const std::string ownerRule = std::string("type='signal',sender='") + kDaemon +
                                  "',interface='" + kDaemon +
                                  "',member='NameOwnerChanged',arg0namespace='" +
                                  std::string(kEndpointPrefix) + "'";
    const std::string messageRule = std::string("type='signal',interface='") + kInterface +
                                    "',member='" + kMessageMember + "',path='" + kObjectPath + "'";
    if (sd_bus_add_match(bus_, nullptr, ownerRule.c_str(), &BusAttachment::onNameOwnerChanged,
                         this) < 0 ||
        sd_bus_add_match(bus_, nullptr, messageRule.c_str(), &BusAttachment::onMessageSignal,
                         this) < 0)
        return kNameRefused;
    if (sd_bus_request_name(bus_, ownName.c_str(), 0) < 0) return kNameRefused;
    const int listed = loadEndPoints();
    if (listed != 0) return listed;
    ready_ = true;
    return 0;
}

int BusAttachment::loadEndPoints() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    MessageRef reply;
    int r = sd_bus_call_method(bus_, kDaemon, kDaemonPath, kDaemon, "ListNames", &error, &reply.m, "");
    sd_bus_error_free(&error);
    if (r < 0) return kNoBus;
    char** names = nullptr;
    if (sd_bus_message_read_strv(reply.m, &names) < 0) return kNoBus;
    std::vector<std::string> sorted;
    for (char** name = names; name != nullptr && *name != nullptr; ++name) {
        sorted.emplace_back(*name);
        free(*name);
    }
    free(names);
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& name : sorted) {
        const auto parts = parseEndpointName(name);
        if (!parts) continue;
        MessageRef ownerReply;
        sd_bus_error ownerError = SD_BUS_ERROR_NULL;
        r = sd_bus_call_method(bus_, kDaemon, kDaemonPath, kDaemon, "GetNameOwner", &ownerError,
                               &ownerReply.m, "s", name.c_str());
        sd_bus_error_free(&ownerError);
        const char* owner = nullptr;
        if (r < 0 || sd_bus_message_read(ownerReply.m, "s", &owner) <= 0) continue;  // gone again
        nameOwnerChanged(name.c_str(), "", owner);
    }
    // The initial list is not news for the refresh callbacks.
    std::lock_guard<std::mutex> guard(eventsMutex_);
    events_.clear();
    return 0;
}

// --- the thread

void BusAttachment::threadMain(std::shared_ptr<BusAttachment> self) {
    self->run();
    self->teardown();
}

void BusAttachment::run() {
    for (;;) {
        const int processed = processBus();
        if (processed < 0) lostBus();
        for (;;) {
            Event event;
            {
                std::lock_guard<std::mutex> guard(eventsMutex_);
                if (events_.empty()) break;
                event = std::move(events_.front());
                events_.pop_front();
            }
            {
                std::lock_guard<std::mutex> guard(stateMutex_);
                if (stopping_) return;
                delivering_ = true;
            }
            deliver(event);
            std::lock_guard<std::mutex> guard(stateMutex_);
            delivering_ = false;
            if (stopping_) return;
        }
        if (stopRequested_) return;
        if (processed > 0) continue;
        waitForWork();
        if (stopRequested_) return;
    }
}

int BusAttachment::processBus() {
    std::lock_guard<std::mutex> guard(busMutex_);
    if (!connected_) return 0;
    for (int i = 0; i < kProcessBatch; ++i) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) return -1;
        if (r == 0) return 0;
        // Deliver before reading on: the next read is a system call that the listener, which
        // may well answer, need not wait for.
        if (hasEvents()) return 1;
    }
    return 1;
}

bool BusAttachment::hasEvents() {
    std::lock_guard<std::mutex> guard(eventsMutex_);
    return !events_.empty();
}

void BusAttachment::waitForWork() {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}};
    int timeoutMs = -1;
    {
        std::lock_guard<std::mutex> guard(busMutex_);
        if (connected_) {
            // Work already read into the connection's queue does not show on the socket.
            if (sd_bus_get_events(bus_) < 0) return;
            fds[1].fd = sd_bus_get_fd(bus_);
            fds[1].events = static_cast<short>(sd_bus_get_events(bus_));
            uint64_t until = 0;
            if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
                const uint64_t nowUs = monotonicUsec();
                timeoutMs = until <= nowUs ? 0 : int(std::min<uint64_t>((until - nowUs + 999) / 1000, 60000));
            }
        }
    }
    {
        std::lock_guard<std::mutex> guard(eventsMutex_);
        if (!events_.empty()) return;
    }
    ::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeoutMs);
    if ((fds[0].revents & POLLIN) != 0) {
        uint64_t drained = 0;  // one read empties an eventfd
        [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &drained, sizeof drained);
    }
}

void BusAttachment::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void BusAttachment::post(Event event) {
    {
        std::lock_guard<std::mutex> guard(eventsMutex_);
        events_.push_back(std::move(event));
    }
}

void BusAttachment::postError(const std::string& error, const std::string& fault) {
    auto message = std::make_unique<ErrorMessage>(error, fault);
    message->SetHeader(appId_, appVersion_);
    post({Event::Kind::Error, std::move(message)});
    wake();
}

void BusAttachment::deliver(Event& event) {
    if (event.kind == Event::Kind::Refreshed) {
        std::vector<std::pair<RefreshCallback, void*>> callbacks;
        {
            std::lock_guard<std::mutex> guard(listenersMutex_);
            callbacks = refreshCallbacks_;
        }
        for (const auto& [callback, context] : callbacks) {
            (void)context;
            try {
                callback();
            } catch (...) {
            }
        }
        return;
    }
    auto& list = event.kind == Event::Kind::Suite ? messageListeners_ : errorListeners_;
    // Only this thread delivers, and never from inside a delivery: one list serves them all.
    std::vector<IPellixMessageListener*>& listeners = deliveringTo_;
    {
        std::lock_guard<std::mutex> guard(listenersMutex_);
        listeners.assign(list.begin(), list.end());
    }
    for (IPellixMessageListener* listener : listeners) {
        {
            // Removed by an earlier listener of this same delivery: no longer ours to call.
            std::lock_guard<std::mutex> guard(listenersMutex_);
            if (std::find(list.begin(), list.end(), listener) == list.end()) continue;
        }
        try {
            listener->OnMessage(event.message.get());
        } catch (...) {
        }
    }
}

void BusAttachment::lostBus() {
    {
        std::lock_guard<std::mutex> guard(busMutex_);
        if (!connected_) return;
        connected_ = false;
        ready_ = false;
    }
    {
        std::lock_guard<std::mutex> guard(endpointsMutex_);
        endpoints_.clear();
    }
    refreshInProgress_ = false;
    post({Event::Kind::Refreshed, nullptr});
}

void BusAttachment::teardown() {
    std::lock_guard<std::mutex> guard(busMutex_);
    if (bus_ != nullptr) {
        // What was sent before the release still arrives: the daemon drops what it has not
        // read from a connection that closes. Closing gives the name back.
        if (connected_) drainOutgoing();
        sd_bus_close_unref(bus_);
        bus_ = nullptr;
    }
    connected_ = false;
    ready_ = false;
}

void BusAttachment::drainOutgoing() {
    // The daemon answers in order: its reply means it has read everything sent before. A
    // sender of many broadcasts may be far ahead of it, so there is no fixed limit, only one
    // on a daemon that stops reading.
    bool answered = false;
    if (sd_bus_call_method_async(bus_, nullptr, kDaemon, kDaemonPath, kDaemon, "GetId",
                                 &onClosingReply, &answered, "") < 0)
        return;
    auto unread = unreadBySender(bus_);
    uint64_t deadline = monotonicUsec() + kClosingStallUsec;
    while (!answered) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) return;
        if (r > 0) continue;
        const uint64_t now = monotonicUsec();
        if (now >= deadline) {
            const auto left = unreadBySender(bus_);
            const bool progress = left.first < unread.first || left.second < unread.second;
            if (!progress) return;
            unread = left;
            deadline = now + kClosingStallUsec;
        }
        if (sd_bus_wait(bus_, deadline - now) < 0) return;
    }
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

// --- incoming

bool BusAttachment::knownSender(const char* sender, std::string* appId, std::string* appVersion) {
    if (sender == nullptr) return false;
    for (const Attached& attached : endpoints_) {
        if (attached.owner == sender) {
            *appId = appIdOf(attached.endpoint);
            *appVersion = appVersionOf(attached.endpoint);
            return true;
        }
    }
    return false;
}

int BusAttachment::onMessageSignal(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<BusAttachment*>(data);
    if (self->stopRequested_) return 0;  // read while closing: nobody listens any more
    // Only attached applications speak here; the header names the sender as the bus knows it.
    std::string senderAppId;
    std::string senderAppVersion;
    std::unique_ptr<SuiteMessage> message;
    {
        std::lock_guard<std::mutex> guard(self->endpointsMutex_);
        if (!self->knownSender(sd_bus_message_get_sender(m), &senderAppId, &senderAppVersion))
            return 0;
        message = readSuiteMessage(m, [self](std::string_view address) -> const EndPoint* {
            if (self->own_.GetAddress() == address) return &self->own_;
            for (const Attached& attached : self->endpoints_)
                if (attached.endpoint.GetAddress() == address) return &attached.endpoint;
            return nullptr;
        });
    }
    if (!message) return 0;
    const std::vector<EndPoint>& destinations = MessageTexts::destinations(*message);
    if (!destinations.empty() &&
        std::find(destinations.begin(), destinations.end(), self->own_) == destinations.end())
        return 0;
    message->SetHeader(std::move(senderAppId), std::move(senderAppVersion));
    self->post({Event::Kind::Suite, std::move(message)});
    return 0;
}

int BusAttachment::onNameOwnerChanged(sd_bus_message* m, void* data, sd_bus_error*) {
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) <= 0) return 0;
    static_cast<BusAttachment*>(data)->nameOwnerChanged(name, oldOwner, newOwner);
    return 0;
}

void BusAttachment::nameOwnerChanged(const char* name, const char*, const char* newOwner) {
    const auto parts = parseEndpointName(name);
    if (!parts) return;
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(endpointsMutex_);
        auto it = std::find_if(endpoints_.begin(), endpoints_.end(), [&](const Attached& a) {
            return a.endpoint.GetAddress() == name;
        });
        if (it != endpoints_.end()) {
            if (newOwner != nullptr && it->owner == newOwner) return;  // already known
            endpoints_.erase(it);
            changed = true;
        }
        // A name counts only when its owner is the connection that it names.
        if (newOwner != nullptr && parts->uniqueName == newOwner) {
            endpoints_.push_back({EndPoint(parts->appId, parts->appVersion, name), newOwner});
            changed = true;
        }
    }
    if (changed) post({Event::Kind::Refreshed, nullptr});
}

int BusAttachment::onRefreshReply(sd_bus_message*, void* data, sd_bus_error*) {
    auto* self = static_cast<BusAttachment*>(data);
    // The bus answers in order: every change it announced before has been applied by now.
    self->refreshInProgress_ = false;
    self->post({Event::Kind::Refreshed, nullptr});
    return 0;
}

// --- outgoing

int BusAttachment::sendOne(SuiteMessage& message, const std::vector<EndPoint>& destinations,
                           const char* destination) {
    MessageRef signal;
    int r = sd_bus_message_new_signal(bus_, &signal.m, kObjectPath, kInterface, kMessageMember);
    if (r >= 0 && destination != nullptr) r = sd_bus_message_set_destination(signal.m, destination);
    if (r >= 0) r = appendSuiteMessage(signal.m, message, destinations, appId_, appVersion_);
    if (r >= 0) r = sd_bus_send(bus_, signal.m, nullptr);
    return r;
}

void BusAttachment::send(SuiteMessage& message) {
    if (stopRequested_) return;
    // The type is read only for an error's text.
    const auto type = [&] { return typeOf(message); };
    const size_t payloadBytes = std::max<size_t>(message.GetPayloadSize(), 1) - 1;
    if (payloadBytes > kMaxPayloadBytes) {
        postError("PayloadTooLarge", "message " + type() + " not sent: its payload of " +
                                         std::to_string(payloadBytes) + " bytes exceeds the limit of " +
                                         std::to_string(kMaxPayloadBytes) + " bytes");
        return;
    }
    const std::vector<EndPoint>& destinations = MessageTexts::destinations(message);
    // Destinations that have gone are reported and get no signal; the body still names them all.
    // A signal goes to the connection that owns the endpoint name: its unique name, which the
    // bus never gives to another connection, is shorter to check on every hop.
    std::vector<std::string> owners;
    std::vector<std::string> gone;
    {
        std::lock_guard<std::mutex> guard(endpointsMutex_);
        for (const EndPoint& destination : destinations) {
            const auto attached = std::find_if(endpoints_.begin(), endpoints_.end(),
                                               [&](const Attached& a) { return a.endpoint == destination; });
            if (attached != endpoints_.end())
                owners.push_back(attached->owner);
            else
                gone.push_back(appIdOf(destination) + " " + appVersionOf(destination));
        }
    }
    for (const std::string& name : gone)
        postError("EndPointGone", "message " + type() + " not sent: " + name + " is not attached");
    if (!destinations.empty() && owners.empty()) return;

    std::string refused;
    bool needsWrite = false;
    {
        std::lock_guard<std::mutex> guard(busMutex_);
        if (!connected_) {
            refused = "the bus connection is closed";
        } else if (destinations.empty()) {
            const int r = sendOne(message, destinations, nullptr);
            if (r < 0) refused = errnoText(r);
        } else {
            for (const std::string& owner : owners) {
                const int r = sendOne(message, destinations, owner.c_str());
                if (r < 0) refused = errnoText(r);
            }
        }
        if (connected_) {
            const int events = sd_bus_get_events(bus_);
            needsWrite = events > 0 && (events & POLLOUT) != 0;
        }
    }
    if (!refused.empty()) postError("BusRefused", "message " + type() + " not sent: " + refused);
    // A message left in the connection's queue waits for the thread to write it.
    if (needsWrite) wake();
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

void BusAttachment::copyEndPoints(EndPoint** endpoints, size_t* count) {
    std::lock_guard<std::mutex> guard(endpointsMutex_);
    *count = endpoints_.size();
    *endpoints = nullptr;
    if (endpoints_.empty()) return;
    *endpoints = new EndPoint[endpoints_.size()];
    for (size_t i = 0; i < endpoints_.size(); ++i) (*endpoints)[i] = endpoints_[i].endpoint;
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
