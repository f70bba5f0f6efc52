// A lock for the processes of one user, in a System V shared memory segment of its own: taking
// and releasing it costs one atomic operation each while nobody else wants it, and no system
// call. A segment, unlike a mapped file, cannot be shrunk under its users, so nothing another
// process does to it can turn into a signal: a segment scribbled on costs at worst waits that
// time out, or a holder wrongly judged gone. The lock word holds the holding thread's id (a
// thread id is unique across processes), so threads of one process and a child made by fork
// are kept apart by the same word; a waiter that finds the holder ended takes it over
// (Abandoned).
#pragma once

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

    // Removes the segment of that lock when no process has it attached: what a process that
    // ended without detaching left behind. false when there is none or it is in use.
    static bool removeIfUnused(uint64_t device, uint64_t inode, const std::string& name);

    // Detaches; the last process attached removes the segment.
    ~SharedLockSegment();
    SharedLockSegment(const SharedLockSegment&) = delete;
    SharedLockSegment& operator=(const SharedLockSegment&) = delete;

    // Waits until `deadline` at most. `self` is the calling thread's id (gettid).
    // REQUIRES: the calling thread does not hold it already.
    Result lock(std::chrono::steady_clock::time_point deadline, uint32_t self);
    // Takes it only when nobody holds it, at the cost of one atomic operation.
    bool tryLock(uint32_t self);
    // REQUIRES: held by the calling thread after Acquired, Abandoned or a tryLock that succeeded.
    void unlock();

private:
    struct Layout;
    SharedLockSegment(int id, Layout* layout);
    static std::unique_ptr<SharedLockSegment> attach(uint64_t device, uint64_t inode,
                                                     const std::string& name, std::string& refusal);
    bool isBeingRemoved(uint32_t self);
    // Waits for the identity of a segment found made; false when its maker `maker` ended first.
    static bool awaitIdentity(const Layout& layout, pid_t maker);

    const int id_;
    Layout* const layout_;
};

}  // namespace pellix::platform
