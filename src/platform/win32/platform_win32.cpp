// The Win32 implementation of the platform services.
#include <windows.h>

#include <objbase.h>

#include "platform/platform.h"

namespace pellix::platform {

struct RecursiveLock::Impl {
    CRITICAL_SECTION section;
};

RecursiveLock::RecursiveLock() : impl_(std::make_unique<Impl>()) {
    InitializeCriticalSection(&impl_->section);
}
RecursiveLock::~RecursiveLock() { DeleteCriticalSection(&impl_->section); }
void RecursiveLock::lock() { EnterCriticalSection(&impl_->section); }
void RecursiveLock::unlock() { LeaveCriticalSection(&impl_->section); }
bool RecursiveLock::try_lock() { return TryEnterCriticalSection(&impl_->section) != FALSE; }

void Platform::sleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

uint64_t Platform::utcMillis() {
    // FILETIME counts 100 ns intervals since 1601-01-01.
    constexpr uint64_t kEpochOffset100ns = 116444736000000000ULL;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return (ticks - kEpochOffset100ns) / 10000;
}

uint32_t Platform::currentThreadId() { return GetCurrentThreadId(); }

void Platform::enterComponentScope() { (void)CoInitialize(nullptr); }
void Platform::leaveComponentScope() { CoUninitialize(); }

}  // namespace pellix::platform
