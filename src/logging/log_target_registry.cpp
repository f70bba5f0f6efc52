#include "logging/log_target_registry.h"

#include <algorithm>
#include <mutex>

#include "logging/log_target_base.h"

namespace vovo {

LogTargetRegistry& LogTargetRegistry::instance() {
    // Never destroyed: log calls may still arrive while static objects are torn down at exit.
    static LogTargetRegistry* const registry = new LogTargetRegistry();
    return *registry;
}

bool LogTargetRegistry::addTarget(LogTargetBase* target) {
    if (target == nullptr || !target->open()) return false;
    auto& list = targets_[target->name];
    if (std::find(list.begin(), list.end(), target) != list.end()) return true;
    {
        std::lock_guard<std::mutex> guard(target->registrationLock);
        ++target->registrationCount;
    }
    list.push_back(target);
    return true;
}

// Each target formats from its own copy of the argument list, so every one sees the same values.
template <typename Log>
void LogTargetRegistry::forEachTarget(const char16_t* name, va_list args, Log log) const {
    if (name == nullptr) return;
    auto found = targets_.find(std::u16string_view(name));
    if (found == targets_.end()) return;
    for (LogTargetBase* target : found->second) {
        va_list copy;
        va_copy(copy, args);
        log(target, &copy);
        va_end(copy);
    }
}

void LogTargetRegistry::dispatchWide(const char16_t* name, int level, const char16_t* ctx1,
                                     const char16_t* ctx2, const char16_t* ctx3,
                                     const char16_t* ctx4, const char16_t* ctx5,
                                     const char16_t* ctx6, const char16_t* format,
                                     va_list args) {
    forEachTarget(name, args, [&](LogTargetBase* target, va_list* copy) {
        target->logWide(level, ctx1, ctx2, ctx3, ctx4, ctx5, ctx6, format, copy, 0, true);
    });
}

void LogTargetRegistry::dispatchNarrow(const char16_t* name, int level, const char16_t* ctx1,
                                       const char16_t* ctx2, const char16_t* ctx3,
                                       const char16_t* ctx4, const char* ctx5, const char* ctx6,
                                       const char* format, va_list args) {
    forEachTarget(name, args, [&](LogTargetBase* target, va_list* copy) {
        target->logNarrow(level, ctx1, ctx2, ctx3, ctx4, ctx5, ctx6, format, copy, 0, true);
    });
}

std::vector<LogTargetBase*> LogTargetRegistry::targetsOf(const std::u16string& name) const {
    auto found = targets_.find(name);
    return found == targets_.end() ? std::vector<LogTargetBase*>{} : found->second;
}

}  // namespace vovo
