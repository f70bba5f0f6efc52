// The process's table from target name to the targets registered under it, in the order
// added. It owns no target; entries are only ever added, during start-up.
#pragma once

#include <cstdarg>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vovo {

class LogTargetBase;

class LogTargetRegistry {
public:
    // The process's registry, created empty on first use (thread-safe).
    static LogTargetRegistry& instance();

    // Opens the target and files it under its name; false (nothing kept) for null or a failed
    // open. Adding a target already filed under that name changes nothing but opens it again.
    bool addTarget(LogTargetBase* target);
    // Hands the call to every target of `name`, each with its own copy of args. Nothing for a
    // null or unknown name.
    void dispatchWide(const char16_t* name, int level, const char16_t* ctx1,
                      const char16_t* ctx2, const char16_t* ctx3, const char16_t* ctx4,
                      const char16_t* ctx5, const char16_t* ctx6, const char16_t* format,
                      va_list args);
    void dispatchNarrow(const char16_t* name, int level, const char16_t* ctx1,
                        const char16_t* ctx2, const char16_t* ctx3, const char16_t* ctx4,
                        const char* ctx5, const char* ctx6, const char* format, va_list args);

    // The targets filed under `name`, for tests; empty when none.
    std::vector<LogTargetBase*> targetsOf(const std::u16string& name) const;

private:
    template <typename Log>
    void forEachTarget(const char16_t* name, va_list args, Log log) const;
    // Transparent comparison: a lookup by a caller's text allocates nothing.
    std::map<std::u16string, std::vector<LogTargetBase*>, std::less<>> targets_;
};

}  // namespace vovo
