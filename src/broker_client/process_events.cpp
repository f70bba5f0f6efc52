#include "broker_client/process_events.h"

namespace pellix::broker {
namespace {

// Whether the process's listeners are registered with the dispatcher. Guarded by the caller of
// attach and released.
bool registered = false;

}  // namespace

std::atomic<BrokerEvents*>& ProcessEvents::target() {
    static std::atomic<BrokerEvents*> events{nullptr};
    return events;
}

void ProcessEvents::attach(BrokerClient& client, BrokerEvents& events) {
    // Registered twice, every message would reach the host twice.
    if (registered) client.detach();
    client.attach(events);
    registered = true;
}

void ProcessEvents::released() { registered = false; }

}  // namespace pellix::broker
