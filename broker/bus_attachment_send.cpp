// Sending: a message becomes one broadcast signal, or one signal per attached destination.
#include <poll.h>
#include <systemd/sd-bus.h>

#include <algorithm>

#include "bus_attachment.h"
#include "bus_names.h"
#include "bus_support.h"
#include "message_texts.h"
#include "wire_format.h"

namespace pellix::bus {

using api5::EndPoint;
using api5::SuiteMessage;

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
    std::vector<EndPoint> gone;
    const std::vector<std::string> owners = endpoints_.owners(destinations, &gone);
    for (const EndPoint& name : gone)
        postError("EndPointGone", "message " + type() + " not sent: " + appIdOf(name) + " " +
                                      appVersionOf(name) + " is not attached");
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

}  // namespace pellix::bus
