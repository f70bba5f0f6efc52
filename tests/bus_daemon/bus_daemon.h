// A private dbus-daemon for one test: its own socket in its own temporary folder, stopped (and
// the folder removed) by the destructor.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace pellix::itest {

class BusDaemon {
public:
    BusDaemon();
    ~BusDaemon();
    BusDaemon(const BusDaemon&) = delete;
    BusDaemon& operator=(const BusDaemon&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& address() const { return address_; }
    // Kills the daemon at once, as a crash would.
    void kill();
    // Stops and resumes it: a daemon that has fallen far behind what its clients send.
    void pause();
    void resume();

private:
    pid_t pid_ = -1;
    std::string folder_;
    std::string address_;
};

// Polls `condition` every few milliseconds; true as soon as it holds, false after `timeout`.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A fresh temporary folder, removed by the destructor with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace pellix::itest
