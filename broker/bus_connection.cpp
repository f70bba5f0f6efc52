/*
 * Finds the address of the user's bus, turns down any that is not a unix socket and opens an
 * sd-bus client connection to it. Connecting takes two steps: openBus only starts the connection
 * and does not wait for the daemon, then awaitHandshake drives it until it is ready or the time is
 * up. Both report failure as a negative errno, with an optional line of text that names the
 * address.
 */
#include "bus_connection.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bus_support.h"

namespace pellix::bus {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // Unset and set-but-empty both come back as "", so sessionAddress passes over an empty
    // variable and tries the next source.
    return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

std::string sessionAddress() {
    for (const char* name : {"PELLIX_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"}) {
        std::string value = environment(name);
        if (!value.empty()) return value;
    }
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    return runtime.empty() ? std::string() : "unix:path=" + runtime + "/bus";
}

bool isLocalAddress(std::string_view address) {
    if (address.empty()) return false;
    // Alternatives are separated by ';'; every one of them must be a local socket.
    size_t start = 0;
    // The bound is <= because a trailing ';' leaves start equal to the size. substr is still valid
    // there and gives an empty part, which is skipped.
    while (start <= address.size()) {
        const size_t end = address.find(';', start);
        // With "unix:path=/a;tcp:host=b" the first part is the 12 characters before the ';' and
        // passes. The second starts at 13, lacks the prefix and rejects the whole address.
        const std::string_view part =
            address.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!part.empty() && part.substr(0, 5) != "unix:") return false;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return true;
}

sd_bus* openBus(int* error, std::string* reason, bool monitor) {
    std::string ignored;
    std::string& why = reason != nullptr ? *reason : ignored;
    const std::string address = sessionAddress();
    if (address.empty()) {
        *error = -ENOENT;
        why = "no bus address: PELLIX_BUS_ADDRESS, DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR are unset";
        return nullptr;
    }
    const std::string quoted = "bus address \"" + address + "\"";
    if (!isLocalAddress(address)) {
        *error = -EPERM;
        why = quoted + " refused: only local sockets (unix:) are used";
        return nullptr;
    }
    sd_bus* bus = nullptr;
    // Each step runs only if the ones before it succeeded, so r keeps the first error. If
    // sd_bus_new itself fails, bus is still null, which sd_bus_unref accepts.
    int r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0 && monitor) r = sd_bus_set_monitor(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    if (r < 0) {
        sd_bus_unref(bus);
        *error = r;
        why = "connecting to " + quoted + " failed: " + std::strerror(-r);
        return nullptr;
    }
    why.clear();
    *error = 0;
    return bus;
}

int awaitHandshake(sd_bus* bus, uint64_t timeoutUsec, std::string* reason) {
    // One deadline covers the whole handshake, however many rounds the loop takes.
    const uint64_t deadline = monotonicUsec() + timeoutUsec;
    int r = sd_bus_set_method_call_timeout(bus, timeoutUsec);
    while (r >= 0) {
        r = sd_bus_is_ready(bus);
        if (r != 0) break;
        r = sd_bus_process(bus, nullptr);
        // A positive result means progress, so readiness is checked again at once. A negative one
        // ends the loop through its condition.
        if (r != 0) continue;
        const uint64_t at = monotonicUsec();
        if (at >= deadline) {
            r = -ETIMEDOUT;
            break;
        }
        // Waits only for what is left: with 3000000 allowed and 1200000 used, at most 1800000
        // microseconds. If that runs out, the next round finds the deadline passed.
        r = sd_bus_wait(bus, deadline - at);
    }
    // Only sd_bus_is_ready can leave the loop with a positive r.
    if (r > 0) return 0;
    if (reason != nullptr)
        *reason = "bus \"" + sessionAddress() + "\" " +
                  (r == -ETIMEDOUT ? "did not answer within " + std::to_string(timeoutUsec / 1000000) + " s"
                                   : std::string("closed the connection: ") + std::strerror(-r));
    return r < 0 ? r : -ECONNRESET;
}

}  // namespace pellix::bus
