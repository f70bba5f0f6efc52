// Small helpers that every part of the bus attachment uses: the daemon's names, an owning
// reference to a bus message, the monotonic clock and the text of an sd-bus error.
#pragma once

#include <systemd/sd-bus.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace pellix::bus {

inline constexpr const char* kDaemon = "org.freedesktop.DBus";
inline constexpr const char* kDaemonPath = "/org/freedesktop/DBus";

inline std::string errnoText(int negativeErrno) { return std::strerror(-negativeErrno); }

inline uint64_t monotonicUsec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

struct MessageRef {
    sd_bus_message* m = nullptr;
    MessageRef() = default;
    MessageRef(const MessageRef&) = delete;
    MessageRef& operator=(const MessageRef&) = delete;
    ~MessageRef() { sd_bus_message_unref(m); }
};

}  // namespace pellix::bus
