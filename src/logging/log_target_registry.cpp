#include "logging/log_target_registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "logging/log_target_base.h"

namespace vovo {

LogTargetRegistry& LogTargetRegistry::instance() {
    // Never destroyed: log calls may still arrive while static objects are torn down at exit.
    static LogTargetRegistry* const registry = new LogTargetRegistry();
    return *registry;
}

bool LogTargetRegistry::addTarget(LogTargetBase* target) {
    if (target == nullptr) return false;
    std::lock_guard<std::mutex> adding(addLock_);
    if (!target->open()) return false;
    const Table* current = current_.load(std::memory_order_relaxed);  // only written here
    if (current != nullptr) {
        auto found = current->find(target->name);
        if (found != current->end() &&
            std::find(found->second.begin(), found->second.end(), target) != found->second.end())
            return true;
    }
    auto next = current != nullptr ? std::make_unique<Table>(*current) : std::make_unique<Table>();
    (*next)[target->name].push_back(target);
    tables_.reserve(tables_.size() + 1);  // nothing below can throw
    {
        std::lock_guard<std::mutex> guard(target->registrationLock);
        ++target->registrationCount;
    }
    current_.store(next.get(), std::memory_order_release);
    tables_.push_back(std::move(next));
    return true;
}

bool LogTargetRegistry::NameOrder::operator()(std::u16string_view a, std::u16string_view b) const {
    if (a.size() != b.size()) return a.size() < b.size();
    return std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) < 0;
}

[[gnu::hot]]
const std::vector<LogTargetBase*>* LogTargetRegistry::targetsNamed(
    std::u16string_view name) const {
    const Table* table = current_.load(std::memory_order_acquire);
    if (table == nullptr) return nullptr;
    auto found = table->find(name);
    return found == table->end() ? nullptr : &found->second;
}

void LogTargetRegistry::dispatchWide(const char16_t* name, int level, const char16_t* ctx1,
                                     const char16_t* ctx2, const char16_t* ctx3,
                                     const char16_t* ctx4, const char16_t* ctx5,
                                     const char16_t* ctx6, const char16_t* format,
                                     va_list args) {
    if (name == nullptr) return;
    dispatchWide(std::u16string_view(name), level, ctx1, ctx2, ctx3, ctx4, ctx5, ctx6, format,
                 args);
}

void LogTargetRegistry::dispatchNarrow(const char16_t* name, int level, const char16_t* ctx1,
                                       const char16_t* ctx2, const char16_t* ctx3,
                                       const char16_t* ctx4, const char* ctx5, const char* ctx6,
                                       const char* format, va_list args) {
    if (name == nullptr) return;
    dispatchNarrow(std::u16string_view(name), level, ctx1, ctx2, ctx3, ctx4, ctx5, ctx6, format,
                   args);
}

[[gnu::hot]]
void LogTargetRegistry::dispatchWide(std::u16string_view name, int level, const char16_t* ctx1,
                                     const char16_t* ctx2, const char16_t* ctx3,
                                     const char16_t* ctx4, const char16_t* ctx5,
                                     const char16_t* ctx6, const char16_t* format,
                                     va_list args) {
    // Each target formats from its own copy of the argument list, so every one sees the same
    // values. They are called from here, not from a helper: a line's write then returns through
    // as few frames as can be.
    const std::vector<LogTargetBase*>* targets = targetsNamed(name);
    if (targets == nullptr) return;
    for (LogTargetBase* target : *targets) {
        va_list copy;
        va_copy(copy, args);
        target->logWide(level, ctx1, ctx2, ctx3, ctx4, ctx5, ctx6, format, &copy, 0, true);
        va_end(copy);
    }
}

void LogTargetRegistry::dispatchNarrow(std::u16string_view name, int level, const char16_t* ctx1,
                                       const char16_t* ctx2, const char16_t* ctx3,
                                       const char16_t* ctx4, const char* ctx5, const char* ctx6,
                                       const char* format, va_list args) {
    const std::vector<LogTargetBase*>* targets = targetsNamed(name);
    if (targets == nullptr) return;
    for (LogTargetBase* target : *targets) {
        va_list copy;
        va_copy(copy, args);
        target->logNarrow(level, ctx1, ctx2, ctx3, ctx4, ctx5, ctx6, format, &copy, 0, true);
        va_end(copy);
    }
}

std::vector<LogTargetBase*> LogTargetRegistry::targetsOf(const std::u16string& name) const {
    const Table* table = current_.load(std::memory_order_acquire);
    if (table == nullptr) return {};
    auto found = table->find(name);
    return found == table->end() ? std::vector<LogTargetBase*>{} : found->second;
}

}  // namespace vovo
