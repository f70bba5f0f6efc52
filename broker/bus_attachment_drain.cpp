// The closing drain: a release closes the connection only once the daemon has read what was
// sent before it, for as long as the daemon keeps reading.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <systemd/sd-bus.h>

#include <utility>

#include "bus_attachment.h"
#include "bus_support.h"

namespace pellix::bus {

namespace {

// A release waits for the daemon to confirm that it has read our last messages for as long as
// it keeps reading them; it gives up after this long without progress.
constexpr uint64_t kClosingStallUsec = 2u * 1000 * 1000;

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

}  // namespace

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
    roomChanged_.notify_all();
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

}  // namespace pellix::bus
