// pellix-host log: the library's shared log file as UTF-8 text, one line per line, without the
// byte-order mark and the CR of its line ends; optionally following it as it grows, across
// roll-overs.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

namespace pellix::host {

// $XDG_STATE_HOME/Brimwell/Orlo/Tolvane.log, ~/.local/state/... when that is unset or relative;
// "" when there is no home either.
std::string sharedLogPath();

struct LogReadOptions {
    long lines = -1;      // only the last n lines of what is there; -1: all of them
    bool follow = false;  // then print what is added, until *stop is set
};

// Prints the file at `path` to `out`. Answers false, with the reason in `problem`, when the file
// cannot be read at the start; while following, a file that is briefly missing is waited for.
bool printLog(const std::string& path, const LogReadOptions& options, const std::atomic<int>& stop,
              std::FILE* out, std::string& problem);

}  // namespace pellix::host
