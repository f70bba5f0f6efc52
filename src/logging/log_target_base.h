// The abstract log target: what the registry and the Logger see of a target, and the members
// every target shares. Targets format and filter themselves; the registry only dispatches.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

#include "host_log/log_levels.h"
#include "platform/platform.h"

namespace vovo {

struct LogHeader;

class LogTargetBase {
public:
    LogTargetBase();
    LogTargetBase(const LogTargetBase&) = delete;
    LogTargetBase& operator=(const LogTargetBase&) = delete;

    // Opens or creates the log file into `file`; false when neither works.
    virtual bool openLogFile(pellix::platform::FileHandle& file) = 0;
    virtual ~LogTargetBase();
    // true when the target is ready to write.
    virtual bool open() = 0;
    virtual bool close() = 0;
    // ctx5, ctx6 and format are UTF-8; args null when format is the finished message; timeMs 0
    // means now. Always true, also when nothing was written.
    virtual bool logNarrow(int level, const char16_t* ctx1, const char16_t* ctx2,
                           const char16_t* ctx3, const char16_t* ctx4, const char* ctx5,
                           const char* ctx6, const char* format, va_list* args, uint64_t timeMs,
                           bool takeMutex) = 0;
    virtual bool logWide(int level, const char16_t* ctx1, const char16_t* ctx2,
                         const char16_t* ctx3, const char16_t* ctx4, const char16_t* ctx5,
                         const char16_t* ctx6, const char16_t* format, va_list* args,
                         uint64_t timeMs, bool takeMutex) = 0;
    // Writes the session header (or `header`, merged or not) as log lines.
    virtual void writeHeader(int level, const char16_t* ctx1, const char16_t* ctx2,
                             const char16_t* ctx3, const char16_t* ctx4, const LogHeader* header,
                             bool takeMutex) = 0;

    std::u16string name;
    std::u16string separator = u" | ";
    std::u16string fileName = u"VOVO.log";
    std::u16string filePath;
    int32_t minLevel = pellix::kInfo;
    pellix::platform::FileHandle fileHandle = pellix::platform::kNoFile;
    bool enabled = true;
    bool isOpen = false;
    int32_t registrationCount = 0;  // guarded by registrationLock
    std::mutex registrationLock;
    int32_t wideOutput = 1;
};

}  // namespace vovo
