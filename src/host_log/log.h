// The process's log callback and the one helper through which the library logs.
#pragma once

#include <atomic>

#include "host_log/host_text.h"
#include "host_log/log_levels.h"
#include "pellix/pellix_wrapper.h"

namespace pellix {

inline constexpr const char16_t* kModule = u"PellixWrapper";
inline constexpr const char16_t* kSessionCategory = u"PellixInterface";
inline constexpr const char16_t* kExportCategory = u"";

// Null until the first initializePellix that receives an application id; then the host's
// callback or the library's own forwardToLogger. closePellix leaves it in place.
std::atomic<HostLogCallback>& processLogCallback();

// Logs through the process's log callback: (level, "PellixWrapper", category, "", "", format,
// values). Values are ints and UTF-16 texts. Nothing when no callback is set; a callback that
// throws is contained here.
template <typename... Values>
void logLine(int level, const char16_t* category, const char16_t* format, Values... values) {
    HostLogCallback callback = processLogCallback().load(std::memory_order_acquire);
    if (callback == nullptr) return;
    try {
        callback(level, hostText(kModule), hostText(category), hostText(u""), hostText(u""),
                 hostText(format), values...);
    } catch (...) {
    }
}

}  // namespace pellix
