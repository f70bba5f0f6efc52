// What the library needs from the operating system. posix/ and win32/ implement it; the build
// picks one. Tests replace the running Platform with a subclass that overrides what they need
// (an instant sleep, a clock that jumps, a file open that fails) without touching the rest.
#pragma once

#include <cstdint>
#include <memory>

namespace pellix::platform {

// A recursive, process-local lock: the thread that holds it may take it again.
class RecursiveLock {
public:
    RecursiveLock();
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void lock();
    void unlock();
    bool try_lock();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The system services. Every method has the system's implementation; a test overrides some.
class Platform {
public:
    virtual ~Platform();

    virtual void sleepMs(uint32_t milliseconds);
    // Milliseconds since 1970-01-01 UTC.
    virtual uint64_t utcMillis();
    virtual uint32_t currentThreadId();

    // Opens and closes the per-thread component-service scope around a delivered message
    // (COM on Windows, nothing elsewhere).
    virtual void enterComponentScope();
    virtual void leaveComponentScope();
};

// The Platform in use: the system's, unless a test installed another.
Platform& current();

// Makes `replacement` the Platform in use until the returned guard ends; not thread-safe, for
// tests only. The replacement must outlive the guard.
class ScopedPlatform {
public:
    explicit ScopedPlatform(Platform& replacement);
    ~ScopedPlatform();
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;

private:
    Platform* previous_;
};

}  // namespace pellix::platform
