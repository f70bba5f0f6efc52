// A lock for the processes of one user, in a System V shared memory segment of its own: taking
// and releasing it costs one atomic operation each while nobody else wants it, and no system
// call. A segment, unlike a mapped file, cannot be shrunk under its users, so nothing another
// process does to it can turn into a signal: a segment scribbled on costs at worst waits that
// time out, or a holder wrongly judged gone. The lock word holds the holder's process id; a
// waiter that finds the holder ended takes the lock over (Abandoned).
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace pellix::platform {

class SharedLockSegment {
public:
    enum class Result { Acquired, Abandoned, TimedOut };

    // The key of the lock called `name` in the folder of identity (device, inode): the folder,
    // not the lock file in it, so that writers agree on it across a lock file deleted and made
    // again. Never IPC_PRIVATE.
    static key_t keyOf(uint64_t device, uint64_t inode, const std::string& name);

    // The segment of that lock, made 0600 when there is none; one object per lock in a
    // process, shared by whoever opens it. Null when none can serve; then `refusal` says what
    // is wrong with the segment found at the key (another user's, another size or mode,
    // another lock's), or is "" when the system gives none (no System V memory, no room for
    // one more segment).
    static std::shared_ptr<SharedLockSegment> open(uint64_t device, uint64_t inode,
                                                   const std::string& name, std::string& refusal);

    // Detaches; the last process attached removes the segment.
    ~SharedLockSegment();
    SharedLockSegment(const SharedLockSegment&) = delete;
    SharedLockSegment& operator=(const SharedLockSegment&) = delete;

    // Waits until `deadline` at most; the threads of this process take turns first. `self` is
    // the calling process's id.
    // REQUIRES: the calling thread does not hold it already.
    Result lock(std::chrono::steady_clock::time_point deadline, uint32_t self);
    // Takes it only when nobody holds it or waits for it, at no cost but the tries.
    bool tryLock(uint32_t self);
    // REQUIRES: held by the calling thread after Acquired, Abandoned or a tryLock that succeeded.
    void unlock();

private:
    struct Layout;
    SharedLockSegment(int id, Layout* layout);
    static std::unique_ptr<SharedLockSegment> attach(uint64_t device, uint64_t inode,
                                                     const std::string& name, std::string& refusal);
    bool lockThreads(std::chrono::steady_clock::time_point deadline);
    Result lockProcesses(std::chrono::steady_clock::time_point deadline, uint32_t self);
    bool isBeingRemoved(uint32_t self);

    const int id_;
    Layout* const layout_;
    pthread_mutex_t threads_ = PTHREAD_MUTEX_INITIALIZER;
};

}  // namespace pellix::platform
