/*
 * Funnels the logger's overloads into one registry call. The variadic operations drop a null
 * format, collect their arguments and pass the list on. Those that take no ctx4 go through logV,
 * which supplies the member ctx4. The Ctx operations use the caller's ctx4 for that one call,
 * widened first in the narrow form. Both routes end in the registry's dispatchWide or
 * dispatchNarrow, looked up by targetName, with ctx1 to ctx3 read from the members.
 */
#include "logging/logger.h"

#include "logging/level_names.h"
#include "logging/log_target_registry.h"
#include "util/string_utils.h"

namespace vovo {
namespace {

// Gives targets an empty string in place of a null context, so a missing ctx5 or ctx6 does not
// cost the caller the line.
template <typename Char>
const Char* orEmpty(const Char* text) {
    // Static, because the returned pointer is used after this function has ended.
    static constexpr Char kEmpty[1] = {0};
    return text != nullptr ? text : kEmpty;
}

}  // namespace

// Fills only what a dispatch needs to find its targets. The context strings start empty, and ctx2
// stays so until setUp runs.
Logger::Logger() {
    toWide("PellixWrapper", targetName);
    registry = &LogTargetRegistry::instance();
}

// Writes a string that dispatches read without a lock, so it has to finish before another thread
// can log through this object.
bool Logger::setUp() { return toWide("PellixWrapper", ctx2); }

// callCtx4 stands in for the member ctx4, which is not consulted here; a caller that wants the
// member passes it in.
void Logger::dispatch(int level, const char16_t* callCtx4, const char16_t* ctx5,
                      const char16_t* ctx6, const char16_t* format, va_list args) {
    registry->dispatchWide(std::u16string_view(targetName), level, ctx1.c_str(), ctx2.c_str(), ctx3.c_str(),
                           callCtx4, ctx5, ctx6, format, args);
}

// Only ctx5, ctx6 and the format are narrow on this route. ctx4 must already be UTF-16, which is
// why dispatchCtx converts it first.
void Logger::dispatch(int level, const char16_t* callCtx4, const char* ctx5, const char* ctx6,
                      const char* format, va_list args) {
    registry->dispatchNarrow(std::u16string_view(targetName), level, ctx1.c_str(), ctx2.c_str(), ctx3.c_str(),
                             callCtx4, ctx5, ctx6, format, args);
}

void Logger::dispatchCtx(int level, const char* callCtx4, const char* ctx5, const char* format,
                         va_list args) {
    // Must live until dispatch returns, since only a pointer into it is passed down.
    std::u16string wideCtx4;
    toWide(callCtx4, wideCtx4);  // a failed conversion leaves it empty, unreported
    dispatch(level, wideCtx4.c_str(), ctx5, "", format, args);
}

void Logger::logV(int level, const char* ctx5, const char* ctx6, const char* format,
                  va_list args) {
    dispatch(level, ctx4.c_str(), ctx5, ctx6, format, args);
}

void Logger::logV(int level, const char16_t* ctx5, const char16_t* ctx6, const char16_t* format,
                  va_list args) {
    logVDirect(level, ctx5, ctx6, format, args);
}

// The variadic operations collect their arguments and pass the list on; none formats.
#define VOVO_FORWARD(call)   \
    va_list args;            \
    va_start(args, format);  \
    call;                    \
    va_end(args)

// The literal is a macro parameter because its type must match Char: "" for char, u"" for
// char16_t. The format test comes before va_start, so the early return leaves no list open.
// VOVO_FORWARD expands to several statements that declare args and name format, so it needs a
// braced body of its own and a last named parameter called format.
#define VOVO_LEVEL_OP(op, level, Char, empty)                                 \
    void Logger::op(const Char* format, ...) {                                \
        if (format == nullptr) return;                                        \
        VOVO_FORWARD(logV(level, empty, empty, format, args));                \
    }
// For example, trace("n=%d", 5) becomes logV(pellix::kTrace, "", "", "n=%d", args), which adds
// ctx4 and reaches dispatchNarrow with the 5 still unformatted.
VOVO_LEVEL_OP(trace, pellix::kTrace, char, "")
VOVO_LEVEL_OP(trace, pellix::kTrace, char16_t, u"")
VOVO_LEVEL_OP(debug, pellix::kDebug, char, "")
VOVO_LEVEL_OP(debug, pellix::kDebug, char16_t, u"")
VOVO_LEVEL_OP(info, pellix::kInfo, char, "")
VOVO_LEVEL_OP(info, pellix::kInfo, char16_t, u"")
#undef VOVO_LEVEL_OP

#define VOVO_CTX5_OP(op, level, Char, empty)                                     \
    void Logger::op(const Char* ctx5, const Char* format, ...) {                 \
        if (format == nullptr) return;                                           \
        VOVO_FORWARD(logV(level, orEmpty(ctx5), empty, format, args));           \
    }
VOVO_CTX5_OP(warn, pellix::kWarn, char, "")
VOVO_CTX5_OP(warn, pellix::kWarn, char16_t, u"")
VOVO_CTX5_OP(error, pellix::kError, char, "")
VOVO_CTX5_OP(error, pellix::kError, char16_t, u"")
VOVO_CTX5_OP(fatal, pellix::kFatal, char, "")
VOVO_CTX5_OP(fatal, pellix::kFatal, char16_t, u"")
#undef VOVO_CTX5_OP

void Logger::log(int level, const char* ctx5, const char* ctx6, const char* format, ...) {
    if (format == nullptr) return;
    // With ctx5 null and ctx6 "x", the targets receive "" and "x".
    VOVO_FORWARD(logV(level, orEmpty(ctx5), orEmpty(ctx6), format, args));
}

void Logger::log(int level, const char16_t* ctx5, const char16_t* ctx6, const char16_t* format,
                 ...) {
    if (format == nullptr) return;
    VOVO_FORWARD(logV(level, orEmpty(ctx5), orEmpty(ctx6), format, args));
}

// A null callCtx4 drops the line; it is replaced neither by an empty string nor by the member
// ctx4. The warn, error and fatal forms further down treat a null ctx5 the same way, whereas plain
// warn, error and fatal send it as empty.
#define VOVO_CTX4_OP(op, level)                                                    \
    void Logger::op(const char* callCtx4, const char* format, ...) {               \
        if (format == nullptr || callCtx4 == nullptr) return;                      \
        VOVO_FORWARD(dispatchCtx(level, callCtx4, "", format, args));              \
    }                                                                              \
    void Logger::op(const char16_t* callCtx4, const char16_t* format, ...) {       \
        if (format == nullptr || callCtx4 == nullptr) return;                      \
        VOVO_FORWARD(dispatch(level, callCtx4, u"", u"", format, args));           \
    }
VOVO_CTX4_OP(traceCtx, pellix::kTrace)
VOVO_CTX4_OP(debugCtx, pellix::kDebug)
VOVO_CTX4_OP(infoCtx, pellix::kInfo)
#undef VOVO_CTX4_OP

#define VOVO_CTX45_OP(op, level)                                                              \
    void Logger::op(const char* callCtx4, const char* ctx5, const char* format, ...) {        \
        if (format == nullptr || callCtx4 == nullptr || ctx5 == nullptr) return;              \
        VOVO_FORWARD(dispatchCtx(level, callCtx4, ctx5, format, args));                       \
    }                                                                                         \
    void Logger::op(const char16_t* callCtx4, const char16_t* ctx5, const char16_t* format,   \
                    ...) {                                                                    \
        if (format == nullptr || callCtx4 == nullptr || ctx5 == nullptr) return;              \
        VOVO_FORWARD(dispatch(level, callCtx4, ctx5, u"", format, args));                     \
    }
VOVO_CTX45_OP(warnCtx, pellix::kWarn)
VOVO_CTX45_OP(errorCtx, pellix::kError)
VOVO_CTX45_OP(fatalCtx, pellix::kFatal)
#undef VOVO_CTX45_OP
#undef VOVO_FORWARD

}  // namespace vovo
