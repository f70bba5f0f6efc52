/*
 * Gathers the library's log lines in one list under a mutex: keepLine formats and appends them on
 * whichever thread logs, and takeLogLines empties the list, so a line is handed out once.
 */
#include "library_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "terminal_text.h"

namespace pellix::host {

namespace {

std::mutex gLinesMutex;
std::vector<LogLine> gLines;
std::atomic<bool> gEcho{false};

int PELLIX_CALL keepLine(int level, const PellixChar*, const PellixChar* category, const PellixChar*,
                         const PellixChar*, const PellixChar* format, ...) {
    va_list args;
    va_start(args, format);
    // send compares this thread id with its own to find the lines its call caused.
    LogLine line{level, std::this_thread::get_id(), formatLog(format, args)};
    va_end(args);
    if (gEcho) {
        std::fprintf(stderr, "[%d] %s: %s\n", level, escaped(toUtf8(category)).c_str(),
                     escaped(line.text).c_str());
    }
    std::lock_guard<std::mutex> guard(gLinesMutex);
    gLines.push_back(std::move(line));
    return 0;
}

}  // namespace

HostLogCallback libraryLogCallback(bool echo) {
    gEcho = echo;
    return keepLine;
}

std::vector<LogLine> takeLogLines() {
    std::lock_guard<std::mutex> guard(gLinesMutex);
    std::vector<LogLine> taken;
    // Swapped under the lock, so no line is lost between reading and clearing.
    taken.swap(gLines);
    return taken;
}

}  // namespace pellix::host
