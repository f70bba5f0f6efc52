// The process's one registration with the dispatcher. The listeners and the refresh callback
// that an implementation registers are process-wide objects, which the dispatcher may hold only
// once, and a broker thread may still call them after a detach. So what they forward to is set
// by every attach and never cleared, and an attach first removes what an earlier one left
// registered, whichever client made it.
#pragma once

#include <atomic>

#include "broker_client/broker_client.h"

namespace pellix::broker {

class ProcessEvents {
public:
    // What the process's listeners and refresh callback forward to: null until the first attach,
    // then what the last one was given. Read with acquire on the libraries' threads.
    static std::atomic<BrokerEvents*>& target();
    // An implementation's attach, before it registers anything: `events` becomes the target.
    static void setTarget(BrokerEvents& events) { target().store(&events, std::memory_order_release); }

    // The session's attach: detaches what an earlier attach of the process left registered, then
    // attaches `client` with `events`. REQUIRES: the caller serialises attach and released.
    static void attach(BrokerClient& client, BrokerEvents& events);
    // The dispatcher was given back (releaseDispatcher): its registrations went with it.
    // REQUIRES: as for attach.
    static void released();
};

}  // namespace pellix::broker
