// Opening the user's bus: the session bus, or the address in PELLIX_BUS_ADDRESS when set.
#pragma once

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
// line that says which address was tried and why it failed. The caller owns it
// (sd_bus_flush_close_unref).
sd_bus* openBus(int* error, std::string* reason = nullptr);

}  // namespace pellix::bus
