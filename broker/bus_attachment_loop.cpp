// The connection's thread: it reads the bus, hands what arrived to the delivery, and sleeps
// until the socket, a timeout of sd-bus or a wake-up from another thread has work for it.
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "bus_attachment.h"
#include "bus_support.h"
#include "pellix_broker/message_texts.h"

namespace pellix::bus {

namespace {

// How many bus messages the thread reads at most before it looks at its other work.
constexpr int kProcessBatch = 64;
// Before it sleeps, a thread that only read polls without sleeping for up to this long: a message
// that comes meanwhile is read without the wake-up of a sleeping thread, which on a busy machine
// costs more than the message's whole way, and the daemon's write finds no sleeper to wake. The
// spin follows the traffic: full after a wake-up that came within it, halved after one that did
// not, so a host whose messages come seldom soon spins no more, and an idle one never does.
// A thread that has just written does not spin: the kernel tends to run the daemon, woken by
// that write, on the writer's own CPU, where a spin would hold it off for the spin's length.
constexpr uint64_t kSpinUsec = 200;
// The room that the spare suite message keeps at most.
constexpr size_t kSpareTypeBytes = 256;
constexpr size_t kSpareDestinations = 64;

}  // namespace

BusAttachment::ReleaseUnderBus::~ReleaseUnderBus() {
    const bool grants = delivered && event.bodyBytes != 0;
    if (!event.message && !grants) return;
    // One hold of the connection for both: the credit of a delivered body, and the bus message.
    std::lock_guard<std::mutex> guard(self->busMutex_);
    if (grants && self->connected_) self->grant(event.from, event.bodyBytes);
    // A suite message, as read, becomes the next one read unless its room is out of the common.
    if (event.kind == Event::Kind::Suite && event.message && !self->spareMessage_) {
        auto* const suite = static_cast<api5::SuiteMessage*>(event.message.get());
        MessageTexts::empty(*suite);
        if (MessageTexts::type(*suite).capacity() <= kSpareTypeBytes &&
            MessageTexts::destinations(*suite).capacity() <= kSpareDestinations) {
            event.message.release();
            self->spareMessage_.reset(suite);
            return;
        }
    }
    event.message.reset();
}

void BusAttachment::run() {
    for (;;) {
        const int processed = processBus();
        if (processed < 0) lostBus();
        trimIfDue();
        for (;;) {
            Event event;
            // A suite message keeps the bus message that its payload lies in: it goes back
            // under the connection's lock, since sd-bus counts its references without atomics.
            ReleaseUnderBus release{this, event};
            // None waiting: the lock is not needed to see it. One that another thread posts
            // meanwhile comes with a wake-up.
            if (!hasEvents()) break;
            {
                std::lock_guard<std::mutex> guard(eventsMutex_);
                if (events_.empty()) break;
                event = std::move(events_.front());
                events_.pop_front();
                eventsWaiting_.store(!events_.empty(), std::memory_order_release);
            }
            {
                std::lock_guard<std::mutex> guard(stateMutex_);
                if (stopping_) return;
                delivering_ = true;
            }
            deliver(event);
            release.delivered = true;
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
    int result = 1;
    for (int i = 0; i < kProcessBatch; ++i) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r <= 0) {
            result = r < 0 ? -1 : 0;
            break;
        }
        // Deliver before reading on: the next read is a system call that the listener, which
        // may well answer, need not wait for.
        if (hasEvents()) break;
    }
    settleQueue();
    postDueRefresh();
    return result;
}

bool BusAttachment::hasEvents() { return eventsWaiting_.load(std::memory_order_acquire); }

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
            if (sd_bus_get_timeout(bus_, &until) < 0) until = UINT64_MAX;
            if (refreshDueUsec_ != 0) until = std::min(until, refreshDueUsec_);
            if (until != UINT64_MAX) {
                const uint64_t nowUs = monotonicUsec();
                timeoutMs = until <= nowUs ? 0 : int(std::min<uint64_t>((until - nowUs + 999) / 1000, 60000));
            }
        }
    }
    if (hasEvents()) return;
    const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
    const uint64_t start = monotonicUsec();
    bool ready = false;
    const bool wrote = std::exchange(wroteSinceWait_, false);
    if (timeoutMs != 0 && spinUsec_ != 0 && !wrote) {
        do ready = ::poll(fds, count, 0) > 0;
        while (!ready && monotonicUsec() - start < spinUsec_);
    }
    if (!ready) ::poll(fds, count, timeoutMs);
    spinUsec_ = monotonicUsec() - start <= kSpinUsec ? kSpinUsec : spinUsec_ / 2;
    if ((fds[0].revents & POLLIN) != 0) {
        uint64_t drained = 0;  // one read empties an eventfd
        [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &drained, sizeof drained);
    }
}

void BusAttachment::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void BusAttachment::lostBus() {
    {
        std::lock_guard<std::mutex> guard(busMutex_);
        if (!connected_) return;
        connected_ = false;
        ready_ = false;
        refreshFirstUsec_ = refreshDueUsec_ = 0;  // the refresh below reports them
        roomChanged_.notify_all();
    }
    endpoints_.clear();
    refreshInProgress_ = false;
    post({Event::Kind::Refreshed, nullptr});
}

}  // namespace pellix::bus
