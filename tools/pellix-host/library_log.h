// The library's log lines, caught through its log callback: pellix-host learns from them what
// became of a message and why attaching failed.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "pellix/pellix_wrapper.h"

namespace pellix::host {

struct LogLine {
    int level = 0;
    std::thread::id thread;
    std::string text;  // formatted, UTF-8
};

// The callback to pass to initializePellix. It keeps every line; with `echo` it also prints
// each one to standard error as it comes.
HostLogCallback libraryLogCallback(bool echo);
// The lines kept since the last call (they are taken out).
std::vector<LogLine> takeLogLines();

}  // namespace pellix::host
