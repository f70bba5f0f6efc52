#include "logging/forward_to_logger.h"

#include <atomic>
#include <cstdarg>

#include "logging/logger.h"

namespace vovo {
namespace {

std::atomic<Logger*> logger{nullptr};

const char16_t* own(const PellixChar* text) {
    return text != nullptr ? reinterpret_cast<const char16_t*>(text) : u"";
}

}  // namespace

Logger* processLogger() { return logger.load(std::memory_order_acquire); }

void setProcessLogger(Logger* replacement) {
    logger.store(replacement, std::memory_order_release);
}

[[gnu::hot]]
int PELLIX_CALL forwardToLogger(int level, const PellixChar* module, const PellixChar*,
                                const PellixChar*, const PellixChar* context2,
                                const PellixChar* format, ...) {
    Logger* current = processLogger();
    if (current == nullptr || format == nullptr) return 0;
    va_list args;
    va_start(args, format);
    try {
        current->logVDirect(level, own(context2), own(module), own(format), args);
    } catch (...) {
        // A log call never fails its caller (out of memory while building a line).
    }
    va_end(args);
    return 0;
}

}  // namespace vovo
