// Flow control between peers: credit that a receiver grants as its delivery thread hands bodies
// on, and the senders' count of what they sent without credit. Every grant is a unicast signal
// of one uint64: the bytes of bodies read from the peer since the last grant. The first body
// from a sender is answered at once with a grant of 0, which tells the sender that this peer
// grants; towards peers that never said so, nothing is held back.
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstring>

#include "bus_attachment.h"
#include "bus_names.h"
#include "bus_support.h"

namespace pellix::bus {

int BusAttachment::subscribeCredit() {
    const std::string rule = std::string("type='signal',interface='") + kInterface + "',member='" + kCreditMember +
                             "',path='" + kObjectPath + "'";
    return sd_bus_add_match_async(bus_, nullptr, rule.c_str(), &BusAttachment::onCredit, &BusAttachment::onMatchInstalled, this);
}

bool BusAttachment::hasCredit(const std::vector<std::string>* owners, size_t bodyBytes) const {
    // Nothing in flight always has room: a body larger than the whole credit still goes.
    const auto fits = [&](uint64_t inFlight) { return inFlight == 0 || inFlight + bodyBytes <= kMaxInFlightBytes; };
    if (owners == nullptr)
        return std::all_of(inFlight_.begin(), inFlight_.end(), [&](const auto& peer) { return fits(peer.second); });
    return std::all_of(owners->begin(), owners->end(), [&](const std::string& owner) {
        const auto it = inFlight_.find(owner);
        return it == inFlight_.end() || fits(it->second);
    });
}

void BusAttachment::setInFlight(uint64_t& inFlight, uint64_t bytes) {
    const bool wasNear = inFlight + kFastRoomBytes > kMaxInFlightBytes;
    const bool isNear = bytes + kFastRoomBytes > kMaxInFlightBytes;
    inFlight = bytes;
    if (wasNear != isNear) isNear ? ++peersNearLimit_ : --peersNearLimit_;
}

void BusAttachment::updateRoomy() {
    roomy_.store(connected_ && queuedBytes_ + kFastRoomBytes <= kMaxQueuedBytes && peersNearLimit_ == 0,
                 std::memory_order_release);
}

void BusAttachment::countSent(const char* owner, size_t bodyBytes) {
    if (owner == nullptr) {
        for (auto& peer : inFlight_) setInFlight(peer.second, peer.second + bodyBytes);
    } else if (const auto it = inFlight_.find(owner); it != inFlight_.end()) {
        setInFlight(it->second, it->second + bodyBytes);
    }
    updateRoomy();
}

void BusAttachment::countRead(const char* sender) {
    if (ungranted_.try_emplace(sender, 0).second) sendCredit(sender, 0);
}

void BusAttachment::grant(const std::string& sender, size_t bodyBytes) {
    const auto it = ungranted_.find(sender);
    if (it == ungranted_.end()) return;  // it has left
    it->second += bodyBytes;
    if (it->second < kCreditGrantBytes) return;
    sendCredit(sender.c_str(), it->second);
    it->second = 0;
}

void BusAttachment::sendCredit(const char* to, uint64_t bytes) {
    MessageRef signal;
    int r = sd_bus_message_new_signal(bus_, &signal.m, kObjectPath, kInterface, kCreditMember);
    if (r >= 0) r = sd_bus_message_set_destination(signal.m, to);
    if (r >= 0) r = sd_bus_message_append(signal.m, "t", bytes);
    // A grant that cannot go is lost with the connection, which then has no peers either.
    if (r >= 0 && sd_bus_send(bus_, signal.m, nullptr) >= 0 && onBusThread()) wroteSinceWait_ = true;
}

void BusAttachment::forgetPeer(const char* uniqueName) {
    if (const auto it = inFlight_.find(uniqueName); it != inFlight_.end()) {
        setInFlight(it->second, 0);
        inFlight_.erase(it);
    }
    ungranted_.erase(uniqueName);
    updateRoomy();
    roomChanged_.notify_all();
}

int BusAttachment::onCredit(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<BusAttachment*>(data);
    const char* sender = sd_bus_message_get_sender(m);
    uint64_t bytes = 0;
    if (sender == nullptr || sd_bus_message_read(m, "t", &bytes) <= 0) return 0;
    // Only attached applications are counted: a broadcast waits for every one of them.
    api5::EndPoint endpoint;
    if (!self->endpoints_.endpointOf(sender, &endpoint)) return 0;
    uint64_t& inFlight = self->inFlight_.try_emplace(sender, 0).first->second;
    self->setInFlight(inFlight, inFlight - std::min(inFlight, bytes));
    self->updateRoomy();
    self->roomChanged_.notify_all();
    return 0;
}

}  // namespace pellix::bus
