// A host log callback that keeps every line, formatted, for tests to read back.
#pragma once

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "pellix/pellix_wrapper.h"
#include "util/wide_format.h"

namespace pellix::testing {

// Owns copies of all its texts, so it stays valid after the callback returns. The unexpanded
// format is kept beside the finished message, so a test can match either.
struct LogLine {
    int level;
    std::u16string module;
    std::u16string category;
    std::u16string context1;
    std::u16string context2;
    std::u16string format;
    std::u16string message;
};

class LogCapture {
public:
    static LogCapture& instance() {
        // Never deleted, so a thread that logs while the process exits still finds a live object.
        static LogCapture* const capture = new LogCapture();
        return *capture;
    }

    // The signature has no room for a context pointer, so lines reach the capture through
    // instance().
    static int PELLIX_CALL callback(int level, const PellixChar* module, const PellixChar* category,
                                    const PellixChar* context1, const PellixChar* context2,
                                    const PellixChar* format, ...) {
        va_list args;
        va_start(args, format);
        // Formatting happens before the lock is taken, and must come before va_end, since it
        // consumes args.
        LogLine line{level,        text(module),   text(category),
                     text(context1), text(context2), text(format),
                     pellix::formatWide(reinterpret_cast<const char16_t*>(format), args)};
        va_end(args);
        // Lines from several threads are stored in the order they get this lock.
        std::lock_guard<std::mutex> guard(instance().mutex_);
        instance().lines_.push_back(std::move(line));
        return 0;
    }

    std::vector<LogLine> lines() const {
        std::lock_guard<std::mutex> guard(mutex_);
        // Returns a copy, so the caller can walk it while other threads go on logging.
        return lines_;
    }
    std::vector<std::u16string> messages() const {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::u16string> out;
        for (const LogLine& line : lines_) out.push_back(line.message);
        return out;
    }
    // The lines whose message is exactly `message`.
    std::vector<LogLine> find(const std::u16string& message) const {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<LogLine> out;
        for (const LogLine& line : lines_)
            if (line.message == message) out.push_back(line);
        return out;
    }
    // The capture is shared by the whole process, so lines from earlier work remain until this is
    // called.
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.clear();
    }

private:
    static std::u16string text(const PellixChar* s) {
        // A null argument becomes a visible marker, which keeps it distinct from an empty string.
        return s != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(s)) : u"(null)";
    }
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

}  // namespace pellix::testing
