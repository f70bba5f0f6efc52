// Small helpers that every user of the bus here shares: the daemon's names, an owning reference
// to a bus message, a blocking call's reply and error, the monotonic clock, the text of an
// sd-bus error and the reading of an owner change.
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

// The reply and the error of one blocking call, both freed with it.
struct Call {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    Call() = default;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call() {
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
    }
};

// Reads a NameOwnerChanged signal; false for one that the daemon did not send. A match's
// sender does not keep out a signal that another connection sends to ours alone: only the
// daemon's own signals carry its name as their sender.
inline bool readOwnerChange(sd_bus_message* m, const char** name, const char** newOwner,
                            const char** oldOwner = nullptr) {
    const char* sender = sd_bus_message_get_sender(m);
    if (sender == nullptr || std::strcmp(sender, kDaemon) != 0) return false;
    const char* old = nullptr;
    if (sd_bus_message_read(m, "sss", name, &old, newOwner) <= 0) return false;
    if (oldOwner != nullptr) *oldOwner = old;
    return true;
}

}  // namespace pellix::bus
