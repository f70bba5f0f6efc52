// The POSIX implementation of the platform services.
#include <pthread.h>
#include <sys/syscall.h>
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

uint64_t Platform::utcMillis() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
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

uint32_t Platform::currentThreadId() {
    (void)forkHandlerInstalled;
    if (cachedThreadId == 0) cachedThreadId = static_cast<uint32_t>(::syscall(SYS_gettid));
    return cachedThreadId;
}

bool Platform::enterComponentScope() { return false; }
void Platform::leaveComponentScope() {}

}  // namespace pellix::platform
