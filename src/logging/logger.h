// The process's Logger: adds its context texts and hands every call, unformatted, by target
// name to the registry. No lock: its members are written only before it is installed.
#pragma once

#include <cstdarg>
#include <string>

#include "host_log/abstract_logger.h"
#include "logging/log_target_registry.h"

namespace vovo {

// Operations come in pairs, char and char16_t, and the character type decides whether the
// registry's narrow or wide dispatch is used. No level is filtered here. Targets are handed
// pointers into the context strings, so assigning to one while a call runs could leave a target
// reading freed text.
class Logger final : public AbstractLogger {
public:
    Logger();

    // Sets ctx2 to "PellixWrapper"; the conversion's result.
    bool setUp();

    // trace, debug and info take no ctx5 or ctx6; both go out as empty strings.
    void trace(const char* format, ...) override;
    void trace(const char16_t* format, ...) override;
    void debug(const char* format, ...) override;
    void debug(const char16_t* format, ...) override;
    void info(const char* format, ...) override;
    void info(const char16_t* format, ...) override;
    // A null ctx5 is sent as an empty string, while a null format drops the call.
    void warn(const char* ctx5, const char* format, ...) override;
    void warn(const char16_t* ctx5, const char16_t* format, ...) override;
    void error(const char* ctx5, const char* format, ...) override;
    void error(const char16_t* ctx5, const char16_t* format, ...) override;
    void fatal(const char* ctx5, const char* format, ...) override;
    void fatal(const char16_t* ctx5, const char16_t* format, ...) override;
    // The level is handed on unchanged, with no range check or mapping.
    void log(int level, const char* ctx5, const char* ctx6, const char* format, ...) override;
    void log(int level, const char16_t* ctx5, const char16_t* ctx6, const char16_t* format,
             ...) override;
    // For callers that already hold a va_list. Whoever started the list also ends it, and null
    // texts are not replaced here as they are in the variadic forms.
    void logV(int level, const char* ctx5, const char* ctx6, const char* format,
              va_list args) override;
    void logV(int level, const char16_t* ctx5, const char16_t* ctx6, const char16_t* format,
              va_list args) override;
    // The ctx4 given here applies to this call alone and leaves the member as it was.
    void traceCtx(const char* ctx4, const char* format, ...) override;
    void traceCtx(const char16_t* ctx4, const char16_t* format, ...) override;
    void debugCtx(const char* ctx4, const char* format, ...) override;
    void debugCtx(const char16_t* ctx4, const char16_t* format, ...) override;
    void infoCtx(const char* ctx4, const char* format, ...) override;
    void infoCtx(const char16_t* ctx4, const char16_t* format, ...) override;
    // Nothing is logged when ctx4, ctx5 or format is null.
    void warnCtx(const char* ctx4, const char* ctx5, const char* format, ...) override;
    void warnCtx(const char16_t* ctx4, const char16_t* ctx5, const char16_t* format,
                 ...) override;
    void errorCtx(const char* ctx4, const char* ctx5, const char* format, ...) override;
    void errorCtx(const char16_t* ctx4, const char16_t* ctx5, const char16_t* format,
                  ...) override;
    void fatalCtx(const char* ctx4, const char* ctx5, const char* format, ...) override;
    void fatalCtx(const char16_t* ctx4, const char16_t* ctx5, const char16_t* format,
                  ...) override;

    // The wide logV without a frame of its own, for the library's log callback: the frames a
    // line's write returns through cost a mispredicted return each after the system call.
    void logVDirect(int level, const char16_t* ctx5, const char16_t* ctx6,
                    const char16_t* format, va_list args) {
        // Passes the same members in the same order as the wide dispatch does in the source file;
        // a change to one has to be made in the other, or lines from the two routes would differ.
        registry->dispatchWide(std::u16string_view(targetName), level, ctx1.c_str(), ctx2.c_str(),
                               ctx3.c_str(), ctx4.c_str(), ctx5, ctx6, format, args);
    }

    // Not owned. It points to the process's registry, which is never destroyed, so it cannot
    // dangle.
    LogTargetRegistry* registry;
    // Neither the constructor nor setUp assigns ctx1, ctx3 or ctx4, so they go out empty unless
    // the owner of the object fills them.
    std::u16string ctx1;
    std::u16string ctx2;
    std::u16string ctx3;
    std::u16string ctx4;
    // The lookup key, matched whole: targets filed under a different name do not get this logger's
    // lines.
    std::u16string targetName;

private:
    void dispatch(int level, const char16_t* callCtx4, const char16_t* ctx5, const char16_t* ctx6,
                  const char16_t* format, va_list args);
    void dispatch(int level, const char16_t* callCtx4, const char* ctx5, const char* ctx6,
                  const char* format, va_list args);
    // Exists for narrow text only, as the wide Ctx operations already hold UTF-16 and call
    // dispatch directly.
    void dispatchCtx(int level, const char* callCtx4, const char* ctx5, const char* format,
                     va_list args);
};

}  // namespace vovo
