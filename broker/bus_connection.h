// Opening the user's bus: the session bus, or the address in PELLIX_BUS_ADDRESS when set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sd_bus;

namespace pellix::bus {

// The address to use: PELLIX_BUS_ADDRESS, else DBUS_SESSION_BUS_ADDRESS, else
// $XDG_RUNTIME_DIR/bus. "" when there is none.
std::string sessionAddress();
// Only local sockets: a TCP address would let other users (or other machines) attach.
bool isLocalAddress(std::string_view address);
// A started client connection, or null with -errno in *error and, when `reason` is given, one
// line that says which address was tried and why it failed. With `monitor`, a connection that
// becomes a monitor of the bus (set before it starts). The caller owns it
// (sd_bus_flush_close_unref).
sd_bus* openBus(int* error, std::string* reason = nullptr, bool monitor = false);

// How long a blocking question to the daemon may take, the handshake included, for the users of
// the bus that ask and wait (the controller, the command-line tool): a daemon that stops
// answering costs them this, not sd-bus's own 25 s per call after a 90 s handshake.
inline constexpr uint64_t kQuestionTimeoutUsec = 3u * 1000 * 1000;
// Completes the handshake of a started connection within `timeoutUsec` and bounds each of its
// later calls by the same time. 0, or -ETIMEDOUT or another -errno with one line in *reason.
int awaitHandshake(sd_bus* bus, uint64_t timeoutUsec, std::string* reason = nullptr);

}  // namespace pellix::bus
