// The one call that our own Linux message library adds to those of the dispatcher: waiting for
// room before a send, so that the wrapper can wait before it takes the session lock, which the
// delivery needs. Weak: a library without it (the scripted stand-in) leaves it null, and a send
// then waits inside Send as before.
#pragma once

#include <cstddef>

#include "pellix_broker/pellix_message5.h"

// Waits, at most as long as Send would, until a body of about `bodyBytes` towards
// `destinations` (none: every application) has room; the calling thread's next Send then waits
// no more, or fails as a full queue does when the time ran out. Never throws.
extern "C" PELLIX_MESSAGE5_API void PellixMessage5AwaitSendRoom(
    size_t bodyBytes, const tamsa::pellix::api5::EndPoint* destinations, size_t count) __attribute__((weak));
