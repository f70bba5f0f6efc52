// The POSIX implementation of the platform services.
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace pellix::platform {

struct RecursiveLock::Impl {
    std::recursive_mutex mutex;
};

RecursiveLock::RecursiveLock() : impl_(std::make_unique<Impl>()) {}
RecursiveLock::~RecursiveLock() = default;
void RecursiveLock::lock() { impl_->mutex.lock(); }
void RecursiveLock::unlock() { impl_->mutex.unlock(); }
bool RecursiveLock::try_lock() { return impl_->mutex.try_lock(); }

void Platform::sleepMs(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

[[gnu::hot]]
uint64_t Platform::utcMillis() {
    // The system clock read as std::chrono's system_clock reads it, without the call into the
    // C++ runtime: every log line asks for it.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t nanoseconds = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    return static_cast<uint64_t>(nanoseconds / 1000000);
}

namespace {

// The id costs a system call, and every log line asks for it: kept per thread, and forgotten
// in a forked child, whose thread has a new id.
thread_local uint32_t cachedThreadId = 0;

void forgetThreadIdInChild() { cachedThreadId = 0; }

const bool forkHandlerInstalled = [] {
    ::pthread_atfork(nullptr, nullptr, &forgetThreadIdInChild);
    return true;
}();

}  // namespace

[[gnu::hot]]
uint32_t Platform::currentThreadId() {
    (void)forkHandlerInstalled;
    if (cachedThreadId == 0) cachedThreadId = static_cast<uint32_t>(::syscall(SYS_gettid));
    return cachedThreadId;
}

bool Platform::enterComponentScope() { return false; }
void Platform::leaveComponentScope() {}

}  // namespace pellix::platform
