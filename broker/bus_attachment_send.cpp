// Sending: a message becomes one broadcast signal, or one signal per attached destination, and
// no more than kMaxQueuedBytes of them wait in the connection for the daemon to read them.
#include <malloc.h>
#include <poll.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>

#include "bus_attachment.h"
#include "bus_names.h"
#include "bus_support.h"
#include "pellix_broker/message_texts.h"
#include "wire_format.h"

namespace pellix::bus {

using api5::EndPoint;
using api5::SuiteMessage;

namespace {

// What a signal's header adds to its body, about: path, interface, member, signature, sender.
constexpr size_t kHeaderBytes = 160;
// Once a queue that held this much is empty again, the thread gives the freed memory back.
constexpr size_t kTrimAfterBytes = 1u << 20;

// What a thread's last awaitSendRoom found, for its next send through the same attachment:
// "" when there was room, else why there was none.
struct Prewait {
    const void* attachment = nullptr;
    std::string full;
};

Prewait& callerPrewait() {
    thread_local Prewait prewait;
    return prewait;
}

// The owners of a send's destinations, in a list that the thread's sends pass on to each other
// with its room; a send made while another is under way on the thread finds it taken and
// starts empty.
class OwnerList {
public:
    OwnerList() { names.swap(kept()); }
    ~OwnerList() {
        if (names.capacity() <= kKeptNames) names.swap(kept());
    }
    OwnerList(const OwnerList&) = delete;
    OwnerList& operator=(const OwnerList&) = delete;
    std::vector<std::string> names;

private:
    static constexpr size_t kKeptNames = 64;
    static std::vector<std::string>& kept() {
        thread_local std::vector<std::string> names;
        return names;
    }
};

}  // namespace

int BusAttachment::sendOne(const SuiteMessage& message, const std::vector<EndPoint>& destinations, size_t bytes,
                           const char* destination, size_t bodyBytes, MessageRef& first) {
    const char* packed = nullptr;
    size_t packedBytes = 0;
    if (first.m != nullptr && !bodyOf(first.m, &packed, &packedBytes)) return -EINVAL;
    MessageRef signal;
    int r = sd_bus_message_new_signal(bus_, &signal.m, kObjectPath, kInterface, kMessageMember);
    if (r >= 0 && destination != nullptr) r = sd_bus_message_set_destination(signal.m, destination);
    if (r >= 0)
        r = packed != nullptr ? sd_bus_message_append_array(signal.m, 'y', packed, packedBytes)
                              : appendSuiteMessage(signal.m, message, destinations, appId_, appVersion_, bodyBytes);
    if (r < 0) return r;
    uint64_t before = 0;
    if (sd_bus_get_n_queued_write(bus_, &before) < 0) before = 0;
    r = sd_bus_send(bus_, signal.m, nullptr);
    uint64_t after = 0;
    if (sd_bus_get_n_queued_write(bus_, &after) < 0) after = 0;
    if (r < 0) return r;
    if (onBusThread()) wroteSinceWait_ = true;
    // What the socket did not take at once stays in the connection's queue until it does.
    if (after > before) {
        queuedSizes_.push_back(bytes);
        queuedBytes_ += bytes;
        queuedPeak_ = std::max(queuedPeak_, queuedBytes_);
    }
    countSent(destination, bodyBytes);  // and tells whether there is room left
    if (first.m == nullptr) std::swap(first.m, signal.m);
    return r;
}

void BusAttachment::settleQueue() {
    uint64_t queued = 0;
    if (!connected_ || sd_bus_get_n_queued_write(bus_, &queued) < 0) queued = 0;
    // The queue is written in order: ours that are no longer in it have reached the socket. It
    // may hold a few messages that are not ours, which keeps the count on the safe side.
    const size_t before = queuedSizes_.size();
    while (queuedSizes_.size() > queued) {
        queuedBytes_ -= queuedSizes_.front();
        queuedSizes_.pop_front();
    }
    if (queuedSizes_.size() != before) {
        updateRoomy();
        roomChanged_.notify_all();
    }
    if (queuedSizes_.empty() && queuedPeak_ >= kTrimAfterBytes) {
        queuedPeak_ = 0;
        trimDue_ = true;
    }
}

void BusAttachment::trimIfDue() {
    if (trimDue_.exchange(false)) ::malloc_trim(0);
}

bool BusAttachment::hasRoom(size_t bytes) const {
    return queuedBytes_ == 0 || queuedBytes_ + bytes <= kMaxQueuedBytes;
}

int BusAttachment::awaitRoom(std::unique_lock<std::mutex>& bus, size_t bytes, std::string* full) {
    settleQueue();
    if (hasRoom(bytes)) return 0;
    const uint64_t deadline = monotonicUsec() + kSendWaitUsec;
    for (;;) {
        // This thread writes the queue itself: the bus thread may be inside a listener that
        // waits for a lock our caller holds, or this may be that listener.
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) return r;
        if (r > 0) wake();  // it may have read something to deliver
        settleQueue();
        if (hasRoom(bytes)) return 0;
        const uint64_t now = monotonicUsec();
        if (now >= deadline) {
            *full = std::to_string(queuedBytes_) + " bytes still wait for the bus daemon (limit " +
                    std::to_string(kMaxQueuedBytes) + ") after " +
                    std::to_string(kSendWaitUsec / 1000000) + " s";
            return 1;
        }
        if (r > 0) continue;
        pollfd socket{sd_bus_get_fd(bus_), POLLOUT, 0};
        bus.unlock();
        ::poll(&socket, 1, int(std::min<uint64_t>((deadline - now + 999) / 1000, 100)));
        bus.lock();
        if (!connected_) return -ENOTCONN;
    }
}

void BusAttachment::awaitSendRoom(size_t bodyBytes, const EndPoint* destinations, size_t count) {
    if (stopRequested_ || onBusThread()) return;
    Prewait& prewait = callerPrewait();
    // The signal's header and the estimate's error fit into the rest.
    if (bodyBytes + 1024 <= kFastRoomBytes && roomy_.load(std::memory_order_acquire)) {
        prewait.attachment = this;
        prewait.full.clear();
        return;
    }
    std::vector<std::string> owners;
    if (count > 0) {
        std::vector<EndPoint> gone;
        owners = endpoints_.owners(std::vector<EndPoint>(destinations, destinations + count), &gone);
        if (owners.empty()) return;  // the send reports them gone
    }
    const std::vector<std::string>* const towards = count > 0 ? &owners : nullptr;
    const size_t bytes = bodyBytes + kHeaderBytes;
    std::unique_lock<std::mutex> bus(busMutex_);
    if (!connected_) return;
    settleQueue();
    // The bus thread writes the queue and reads the grants; this thread only waits for it.
    const bool room = roomChanged_.wait_for(bus, std::chrono::microseconds(kSendWaitUsec), [&] {
        return !connected_ || (hasRoom(bytes) && hasCredit(towards, bodyBytes));
    });
    prewait.attachment = this;
    prewait.full.clear();
    if (room) return;
    const std::string after = " after " + std::to_string(kSendWaitUsec / 1000000) + " s";
    if (!hasRoom(bytes))
        prewait.full = std::to_string(queuedBytes_) + " bytes still wait for the bus daemon (limit " +
                       std::to_string(kMaxQueuedBytes) + ")" + after;
    else
        prewait.full = "its receivers have not yet handed on what was sent to them (limit " +
                       std::to_string(kMaxInFlightBytes) + " bytes)" + after;
}

void BusAttachment::send(SuiteMessage& message) {
    // What this thread's awaitSendRoom found, if it was for this send.
    Prewait& prewait = callerPrewait();
    const bool prewaited = prewait.attachment == this;
    const std::string expired = prewaited ? std::move(prewait.full) : std::string();
    prewait.attachment = nullptr;
    prewait.full.clear();
    if (stopRequested_) return;
    // The type is read only for an error's text.
    const auto type = [&] { return typeOf(message); };
    if (!ownKnown_) {
        postError("BusRefused", "message " + type() + " not sent: not attached to the bus yet");
        return;
    }
    if (!expired.empty()) {
        postError(kQueueFullError, "message " + type() + " not sent: " + expired);
        return;
    }
    const size_t payloadBytes = std::max<size_t>(message.GetPayloadSize(), 1) - 1;
    if (payloadBytes > kMaxPayloadBytes) {
        postError("PayloadTooLarge", "message " + type() + " not sent: its payload of " +
                                         std::to_string(payloadBytes) + " bytes exceeds the limit of " +
                                         std::to_string(kMaxPayloadBytes) + " bytes");
        return;
    }
    const std::vector<EndPoint>& destinations = MessageTexts::destinations(message);
    if (destinations.size() > kMaxDestinations) {
        postError("TooManyDestinations", "message " + type() + " not sent: its " +
                                             std::to_string(destinations.size()) +
                                             " destinations exceed the limit of " +
                                             std::to_string(kMaxDestinations));
        return;
    }
    const size_t bodyBytes = packedSize(message, destinations, appId_, appVersion_);
    if (bodyBytes > kMaxBodyBytes) {
        postError("PayloadTooLarge", "message " + type() + " not sent: its body of " + std::to_string(bodyBytes) +
                                         " bytes exceeds the limit of " + std::to_string(kMaxBodyBytes) +
                                         " bytes");
        return;
    }
    // Destinations that have gone are reported and get no signal; the body still names them all.
    // A signal goes to the connection that owns the endpoint name: its unique name, which the
    // bus never gives to another connection, is shorter to check on every hop.
    std::vector<EndPoint> gone;
    OwnerList ownerList;
    const std::vector<std::string>& owners = ownerList.names;
    endpoints_.owners(destinations, &ownerList.names, &gone);
    for (const EndPoint& name : gone)
        postError("EndPointGone", "message " + type() + " not sent: " + appIdOf(name) + " " +
                                      appVersionOf(name) + " is not attached");
    if (!destinations.empty() && owners.empty()) return;

    // A broadcast in another's name reaches this attachment's listeners too: the bus thread
    // reads back that one copy of its own.
    if (destinations.empty() && MessageTexts::source(message) != own_) ++ownForwardsPending_;
    // One signal to everyone (a null destination), or one to each owner.
    const size_t targets = destinations.empty() ? 1 : owners.size();
    const auto targetAt = [&](size_t i) { return destinations.empty() ? nullptr : owners[i].c_str(); };

    std::string refused;
    std::string full;
    size_t handed = 0;  // signals that went to the connection
    bool needsWrite = false;
    {
        std::unique_lock<std::mutex> bus(busMutex_);
        MessageRef first;  // released before the lock, as every use of the connection's messages
        for (size_t i = 0; i < targets; ++i) {
            const char* const target = targetAt(i);
            if (!connected_) {
                refused = "the bus connection is closed";
                break;
            }
            const size_t bytes = bodyBytes + kHeaderBytes + (target != nullptr ? std::strlen(target) : 0);
            // A send that waited for room before its caller took its locks does not wait again.
            int r = prewaited ? 0 : awaitRoom(bus, bytes, &full);
            if (r > 0) break;
            if (r == 0) r = sendOne(message, destinations, bytes, target, bodyBytes, first);
            if (r < 0) refused = connected_ ? errnoText(r) : "the bus connection is closed";
            else ++handed;
            if (r == -EINVAL) break;  // the body itself is refused: so it would be for all
        }
        if (connected_) {
            const int events = sd_bus_get_events(bus_);
            needsWrite = events > 0 && (events & POLLOUT) != 0;
        }
    }
    if (!full.empty()) {
        const std::string which = handed == 0 ? std::string()
                                              : " to " + std::to_string(targets - handed) + " of its " +
                                                    std::to_string(targets) + " destinations";
        postError(kQueueFullError, "message " + type() + " not sent" + which + ": " + full);
    }
    if (!refused.empty()) postError("BusRefused", "message " + type() + " not sent: " + refused);
    // A message left in the connection's queue waits for the thread to write it.
    if (needsWrite) wake();
}

}  // namespace pellix::bus
