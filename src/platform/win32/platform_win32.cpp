// The Win32 implementation of the basic platform services: lock, sleep, clock, thread, COM.
#include <windows.h>

#include <objbase.h>

#include "platform/platform.h"

namespace pellix::platform {
namespace {

// FILETIME counts 100 ns intervals since 1601-01-01; this many lie before 1970-01-01.
constexpr uint64_t kEpochOffset100ns = 116444736000000000ULL;
constexpr uint64_t k100nsPerSecond = 10000000ULL;

}  // namespace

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
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return (ticks - kEpochOffset100ns) / 10000;
}

uint32_t Platform::currentThreadId() { return GetCurrentThreadId(); }

// S_FALSE (already initialised in this mode) counts too: each success is paired with an
// uninitialise. RPC_E_CHANGED_MODE is not a success, and must not be undone.
bool Platform::enterComponentScope() { return SUCCEEDED(CoInitialize(nullptr)); }
void Platform::leaveComponentScope() { CoUninitialize(); }

bool Platform::localTime(int64_t utcSeconds, LocalTime& out) {
    // FileTimeToSystemTime takes values below 2^63; older than 1601 cannot be expressed.
    constexpr int64_t kEarliest = -static_cast<int64_t>(kEpochOffset100ns / k100nsPerSecond);
    constexpr int64_t kLatest = static_cast<int64_t>(
        (0x7FFFFFFFFFFFFFFFULL - kEpochOffset100ns) / k100nsPerSecond);
    if (utcSeconds < kEarliest || utcSeconds > kLatest) return false;
    const uint64_t ticks =
        static_cast<uint64_t>(utcSeconds - kEarliest) * k100nsPerSecond;
    FILETIME fileTime;
    fileTime.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFULL);
    fileTime.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    SYSTEMTIME utc;
    SYSTEMTIME local;
    if (!FileTimeToSystemTime(&fileTime, &utc)) return false;
    // The time zone's rules for that date, daylight saving included.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return false;
    out.year = local.wYear;
    out.month = local.wMonth;
    out.day = local.wDay;
    out.hour = local.wHour;
    out.minute = local.wMinute;
    out.second = local.wSecond;
    return true;
}

}  // namespace pellix::platform
