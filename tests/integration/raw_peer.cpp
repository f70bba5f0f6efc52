/*
 * Plays a second application on the bus through one sd-bus connection that has no thread of its
 * own. Sending writes a signal out at once, while incoming signals are handled only when receive()
 * or churn() runs sd_bus_process, which calls onMessage. That callback sorts them into received_
 * and grants_, so both lists stand still between those calls and need no lock. A connection that
 * could not be opened leaves bus_ null, and the methods then report failure or an empty result.
 * Call attach() before send(), because the messages carry endpoint_ as their source.
 */
#include "raw_peer.h"

#include <time.h>

#include <string>
#include <vector>

#include "bus_attachment.h"
#include "bus_names.h"
#include "wire_format.h"

namespace pellix::itest {

using tamsa::pellix::api5::EndPoint;

RawPeer::RawPeer(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return;
    }
    // Set only once the start has succeeded, so a non-null bus_ means a started connection.
    bus_ = bus;
    // The rule names no member, so message and credit signals both arrive, and so do this peer's
    // own broadcasts on that interface.
    const std::string rule = std::string("type='signal',interface='") + bus::kInterface + "'";
    sd_bus_add_match(bus_, nullptr, rule.c_str(), &RawPeer::onMessage, this);
}

RawPeer::~RawPeer() {
    // Flushing first writes out signals still queued; a plain unref could drop them.
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
}

std::string RawPeer::uniqueName() const {
    const char* unique = nullptr;
    return bus_ != nullptr && sd_bus_get_unique_name(bus_, &unique) >= 0 ? unique : "";
}

EndPoint RawPeer::attach(const std::string& appId, const std::string& version) {
    endpointName_ = bus::endpointName({appId, version, uniqueName(), bus::newEndpointToken()});
    // With flags 0 the request fails if another connection owns the name, rather than queueing for
    // it.
    if (bus_ == nullptr || sd_bus_request_name(bus_, endpointName_.c_str(), 0) < 0) return EndPoint();
    endpoint_ = EndPoint(appId, version, endpointName_);
    return endpoint_;
}

void RawPeer::detach() {
    // Only the bus name is given up: endpoint_ stays, so a later send() still names it as the
    // source.
    if (bus_ != nullptr && !endpointName_.empty()) sd_bus_release_name(bus_, endpointName_.c_str());
}

bool RawPeer::churn(int count) {
    if (bus_ == nullptr) return false;
    struct Pending {
        int left = 0;
        bool refused = false;
    } pending;
    // Runs once for each answer, error or not, so the count reaches zero even when requests are
    // refused.
    const auto onReply = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
        auto* p = static_cast<Pending*>(data);
        --p->left;
        p->refused = p->refused || sd_bus_message_is_method_error(m, nullptr);
        return 0;
    };
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back(bus::endpointName({"churn" + std::to_string(i), "1.0", uniqueName(), bus::newEndpointToken()}));
    // All names are taken before the first is released: a count of 20 queues 20 RequestName calls,
    // then 20 ReleaseName calls, leaving 40 answers to await.
    for (const bool take : {true, false}) {
        for (const std::string& name : names) {
            const int r = take ? sd_bus_call_method_async(bus_, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "RequestName", onReply, &pending,
                                                          "su", name.c_str(), 0u)
                               : sd_bus_call_method_async(bus_, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "ReleaseName", onReply, &pending,
                                                          "s", name.c_str());
            if (r < 0) return false;
            // Counting after the call is sound because answers are dispatched only by
            // sd_bus_process below, never while queueing.
            ++pending.left;
        }
    }
    if (sd_bus_flush(bus_) < 0) return false;
    while (pending.left > 0) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) return false;
        // Zero from sd_bus_process means nothing was left to do, so sleep until traffic comes. The
        // limit of five seconds, in microseconds, applies to each wait and not to the whole burst.
        if (r == 0 && sd_bus_wait(bus_, 5u * 1000 * 1000) <= 0) return false;
    }
    return !pending.refused;
}

bool RawPeer::takeName(const std::string& name) {
    return bus_ != nullptr && sd_bus_request_name(bus_, name.c_str(), 0) >= 0;
}

std::string RawPeer::introspect(const std::string& destination, const std::string& path) {
    if (bus_ == nullptr) return "";
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::string xml;
    if (sd_bus_call_method(bus_, destination.c_str(), path.c_str(), "org.freedesktop.DBus.Introspectable",
                           "Introspect", &error, &reply, "") >= 0) {
        const char* text = nullptr;
        // The text points into the reply, so it is copied before the unref below.
        if (sd_bus_message_read(reply, "s", &text) > 0) xml = text;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return xml;
}

bool RawPeer::send(const std::string& type, const std::string& payload,
                   const std::vector<EndPoint>& destinations, const std::string& busDestination) {
    tamsa::pellix::api5::SuiteMessage message(type.c_str());
    message.SetPayload(payload.c_str());
    message.SetSource(endpoint_);
    message.SetDestinations(destinations.data(), destinations.size());
    return sendRaw(
        [&](sd_bus_message* m) {
            bus::appendSuiteMessage(m, message, destinations, bus::appIdOf(endpoint_),
                                    bus::appVersionOf(endpoint_));
        },
        busDestination);
}

bool RawPeer::sendRaw(const std::function<void(sd_bus_message*)>& fill, const std::string& busDestination) {
    return sendSignal(bus::kObjectPath, bus::kInterface, bus::kMessageMember, fill, busDestination);
}

bool RawPeer::sendSignal(const char* path, const char* interface, const char* member,
                         const std::function<void(sd_bus_message*)>& fill, const std::string& busDestination) {
    if (bus_ == nullptr) return false;
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_signal(bus_, &m, path, interface, member) < 0) return false;
    // Without a destination the bus hands the signal to every connection whose match fits, this
    // one included if it is on our interface.
    if (!busDestination.empty()) sd_bus_message_set_destination(m, busDestination.c_str());
    fill(m);
    const int r = sd_bus_send(bus_, m, nullptr);
    sd_bus_message_unref(m);
    // No event loop runs between calls, so anything left in the queue would otherwise wait for the
    // next use of the connection.
    sd_bus_flush(bus_);
    return r >= 0;
}

bool RawPeer::grant(const std::string& to, uint64_t bytes) {
    return sendSignal(
        bus::kObjectPath, bus::kInterface, bus::kCreditMember,
        [&](sd_bus_message* m) { sd_bus_message_append(m, "t", bytes); }, to);
}

int RawPeer::onMessage(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<RawPeer*>(data);
    // A credit signal ends here even when its body cannot be read; it never counts as a message.
    if (sd_bus_message_is_signal(m, bus::kInterface, bus::kCreditMember) > 0) {
        uint64_t bytes = 0;
        if (sd_bus_message_read(m, "t", &bytes) > 0) self->grants_.push_back(bytes);
        return 0;
    }
    auto message = bus::readSuiteMessage(m);
    // A signal that does not parse as a suite message is dropped, so receive() does not count it.
    if (!message) return 0;
    RawMessage raw;
    raw.type = bus::typeOf(*message);
    raw.payload = bus::payloadOf(*message);
    raw.sourceAppId = bus::appIdOf(message->GetSource());
    std::vector<EndPoint> destinations(message->GetDestinationCount());
    message->GetDestinations(destinations.data());
    for (const EndPoint& d : destinations) raw.destinationAppIds.push_back(bus::appIdOf(d));
    const char* destination = sd_bus_message_get_destination(m);
    // A broadcast has a null destination, which must not be assigned to a std::string.
    raw.busDestination = destination != nullptr ? destination : "";
    self->received_.push_back(std::move(raw));
    return 0;
}

// The count is a total since construction, not a number of new messages: with two already held,
// receive(2) returns at once and receive(3) waits for one more. The returned reference is to the
// live list, which a later receive() or churn() may extend.
const std::vector<RawMessage>& RawPeer::receive(size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (bus_ != nullptr && received_.size() < count) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) break;
        // Whatever is already queued is worked off before the deadline is looked at, so even a
        // zero timeout collects it.
        if (r > 0) continue;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::milliseconds(0)) break;
        // Any traffic may end this wait, credit included, so the loop checks the count again and
        // waits only for the time left.
        sd_bus_wait(bus_, static_cast<uint64_t>(
                              std::chrono::duration_cast<std::chrono::microseconds>(left).count()));
    }
    return received_;
}

}  // namespace pellix::itest
