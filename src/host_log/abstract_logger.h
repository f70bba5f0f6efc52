// The logger interface: vovo::Logger implements it, and util reports through it without linking
// the logging library. Each name comes twice: first with UTF-8 texts, then with UTF-16 texts.
// Nothing is formatted here: the format and its arguments travel to the targets, which format
// and filter themselves. No virtual destructor: loggers live until exit.
#pragma once

#include <cstdarg>

namespace vovo {

class AbstractLogger {
public:
    virtual void trace(const char* format, ...) = 0;
    virtual void trace(const char16_t* format, ...) = 0;
    virtual void debug(const char* format, ...) = 0;
    virtual void debug(const char16_t* format, ...) = 0;
    virtual void info(const char* format, ...) = 0;
    virtual void info(const char16_t* format, ...) = 0;
    virtual void warn(const char* ctx5, const char* format, ...) = 0;
    virtual void warn(const char16_t* ctx5, const char16_t* format, ...) = 0;
    virtual void error(const char* ctx5, const char* format, ...) = 0;
    virtual void error(const char16_t* ctx5, const char16_t* format, ...) = 0;
    virtual void fatal(const char* ctx5, const char* format, ...) = 0;
    virtual void fatal(const char16_t* ctx5, const char16_t* format, ...) = 0;
    virtual void log(int level, const char* ctx5, const char* ctx6, const char* format, ...) = 0;
    virtual void log(int level, const char16_t* ctx5, const char16_t* ctx6, const char16_t* format,
                     ...) = 0;
    // REQUIRES: format is not null.
    virtual void logV(int level, const char* ctx5, const char* ctx6, const char* format,
                      va_list args) = 0;
    virtual void logV(int level, const char16_t* ctx5, const char16_t* ctx6,
                      const char16_t* format, va_list args) = 0;
    virtual void traceCtx(const char* ctx4, const char* format, ...) = 0;
    virtual void traceCtx(const char16_t* ctx4, const char16_t* format, ...) = 0;
    virtual void debugCtx(const char* ctx4, const char* format, ...) = 0;
    virtual void debugCtx(const char16_t* ctx4, const char16_t* format, ...) = 0;
    virtual void infoCtx(const char* ctx4, const char* format, ...) = 0;
    virtual void infoCtx(const char16_t* ctx4, const char16_t* format, ...) = 0;
    virtual void warnCtx(const char* ctx4, const char* ctx5, const char* format, ...) = 0;
    virtual void warnCtx(const char16_t* ctx4, const char16_t* ctx5, const char16_t* format,
                         ...) = 0;
    virtual void errorCtx(const char* ctx4, const char* ctx5, const char* format, ...) = 0;
    virtual void errorCtx(const char16_t* ctx4, const char16_t* ctx5, const char16_t* format,
                          ...) = 0;
    virtual void fatalCtx(const char* ctx4, const char* ctx5, const char* format, ...) = 0;
    virtual void fatalCtx(const char16_t* ctx4, const char16_t* ctx5, const char16_t* format,
                          ...) = 0;

protected:
    ~AbstractLogger() = default;
};

}  // namespace vovo
