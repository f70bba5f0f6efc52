// A second call that our own Linux message library adds to those of the dispatcher: a count of
// the changes of its endpoint list, so that a caller can keep what it read of the list until
// the count moves instead of asking for the list on every send. Weak: a library without it (the
// scripted stand-in) leaves it null, and the caller asks for the list every time.
#pragma once

#include <cstdint>

#include "pellix_broker/pellix_message5.h"

// Moves, never back, after every change of the list that GetEndPoints answers (an endpoint
// that comes or goes, an attach or a detach); a list read after the count was read is at least
// as new as that count. Never throws.
extern "C" PELLIX_MESSAGE5_API uint64_t PellixMessage5EndPointChanges() __attribute__((weak));
