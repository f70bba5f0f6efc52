// The process's table from target name to the targets registered under it, in the order
// added. It owns no target; entries are only ever added.
//
// Log calls read the table on every message, from any thread, while a set-up may add a target.
// Each addition therefore publishes a new, immutable copy of the table; a dispatch reads the
// current copy with one atomic load and no lock. A replaced copy stays until the registry is
// destroyed, because a dispatch may still be walking it; additions are rare (set-ups), so the
// copies cost little.
#pragma once

#include <atomic>
#include <cstdarg>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vovo {

class LogTargetBase;

class LogTargetRegistry {
public:
    LogTargetRegistry() = default;
    LogTargetRegistry(const LogTargetRegistry&) = delete;
    LogTargetRegistry& operator=(const LogTargetRegistry&) = delete;
    // REQUIRES: no dispatch or addition runs any more.
    ~LogTargetRegistry() = default;

    // The process's registry, created empty on first use (thread-safe), never destroyed.
    static LogTargetRegistry& instance();

    // Opens the target and files it under its name; false (nothing kept) for null or a failed
    // open. Adding a target already filed under that name changes nothing but opens it again.
    // Safe while other threads dispatch; additions wait for each other.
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
    // The same, for a name whose length is known.
    void dispatchWide(std::u16string_view name, int level, const char16_t* ctx1,
                      const char16_t* ctx2, const char16_t* ctx3, const char16_t* ctx4,
                      const char16_t* ctx5, const char16_t* ctx6, const char16_t* format,
                      va_list args);
    void dispatchNarrow(std::u16string_view name, int level, const char16_t* ctx1,
                        const char16_t* ctx2, const char16_t* ctx3, const char16_t* ctx4,
                        const char* ctx5, const char* ctx6, const char* format, va_list args);

    // The targets filed under `name`, for tests; empty when none.
    std::vector<LogTargetBase*> targetsOf(const std::u16string& name) const;

private:
    // Length first, then the bytes: a lookup compares a few words, not unit by unit, and by a
    // caller's text allocates nothing (transparent).
    struct NameOrder {
        using is_transparent = void;
        bool operator()(std::u16string_view a, std::u16string_view b) const;
    };
    using Table = std::map<std::u16string, std::vector<LogTargetBase*>, NameOrder>;

    // The targets filed under `name` in the current table, in the order added; null when none.
    // A published table is never changed or freed, so the list stays valid.
    const std::vector<LogTargetBase*>* targetsNamed(std::u16string_view name) const;

    // The current table; null while empty. A published table is never changed.
    std::atomic<const Table*> current_{nullptr};
    std::mutex addLock_;  // serialises addTarget; guards tables_
    // Every table published, the current one last; freed with the registry.
    std::vector<std::unique_ptr<const Table>> tables_;
};

}  // namespace vovo
