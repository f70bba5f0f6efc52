// What the message paths share with the session that owns them: the two mode flags, the host's
// message callback and whether a dispatcher was obtained. The session lock does not guard them:
// they are set and cleared from any thread.
#pragma once

#include <atomic>

#include "pellix/pellix_wrapper.h"

namespace pellix {

struct SessionFlags {
    // Set by the host's "pellix.SuiteMessage.ShuttingDown"; lasts for the life of the session.
    std::atomic<bool> shuttingDown{false};
    // While set, every message that is sent at all goes to every application.
    std::atomic<bool> broadcastMode{false};
    std::atomic<HostMessageCallback> messageCallback{nullptr};
    // Set by connect when a dispatcher came back; cleared by close under the session lock, after
    // which no delivery touches the broker for this session and no send reaches Send (a send
    // already past its first look may still read the endpoint list, which the broker allows).
    std::atomic<bool> hasDispatcher{false};
};

}  // namespace pellix
