// The named mutex on POSIX. First choice: a lock in a System V shared memory segment of this
// user (SharedLockSegment), which costs no system call while nobody else wants it. In its place,
// when no segment can serve (none to be had, or the one at its key is wrong): an exclusive
// flock() on a file of the log folder, which only this user can reach. The file lock belongs to
// the open file description, so nothing another process does to the file (truncating it,
// filling the disk, changing its mode) can turn it into a signal, and the kernel frees it when
// its holder dies: the next waiter then acquires it. A mutex file that cannot be used (a link, a
// FIFO, a folder, another user's file) gives way to the same lock on the log folder itself,
// which every process of the user then takes alike.
//
// Every writer of one log file finds the same segment: its key comes from the log folder's
// identity and the mutex's name, not from the mutex file, which may be deleted and made again.
// What makes a segment refused is the segment itself, which all writers see alike, so they all
// take the same one of the two locks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/posix_text.h"
#include "platform/posix/shared_lock_segment.h"

namespace pellix::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// ".<name>.mutex", every byte outside [A-Za-z0-9._-] escaped, so that a name is never a path;
// the leading dot keeps it out of the listing of log files by name.
std::string mutexFileName(const std::u16string& name) {
    std::string out = ".";
    for (unsigned char c : toUtf8(name)) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '-' || c == '_';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out + ".mutex";
}

const char* kindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "a link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISREG(mode)) return "a file";
    return "a special file";
}

// What is to be locked: the mutex file, or the log folder in its place.
struct LockTarget {
    int fd = -1;
    std::u16string notice;  // what was refused or put right; "" when nothing
};

// Opens the mutex file of this user for locking, putting a wrong mode right; fd -1, with the
// reason in `notice`, when it cannot serve.
LockTarget openMutexFile(const std::string& path) {
    LockTarget target;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    struct stat st {};
    std::string reason;
    if (fd < 0) {
        int error = errno;
        if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            reason = std::string("it is ") + kindOf(st.st_mode);
        } else {
            reason = std::string("it cannot be opened: ") + std::strerror(error);
        }
    } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = std::string("it is ") + kindOf(st.st_mode);
    } else if (st.st_uid != ::geteuid()) {
        reason = "it belongs to user " + std::to_string(st.st_uid);
    } else if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        if (::fchmod(fd, 0600) == 0) {
            target.fd = fd;
            target.notice = toUtf16("The log lock file " + path + " had mode " + mode +
                                    "; it was set to 0600.");
            return target;
        }
        reason = std::string("its mode ") + mode + " cannot be set to 0600";
    } else {
        target.fd = fd;
        return target;
    }
    if (fd >= 0) ::close(fd);
    target.notice = toUtf16("The log lock file " + path + " cannot be used (" + reason +
                            "); the log folder is locked in its place.");
    return target;
}

int openFolder(const std::string& folder) {
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Counts the forks this process came out of, so that a mutex can tell it is in a child
// without asking the system on every wait.
std::atomic<uint32_t> forkGeneration{0};

void countFork() { forkGeneration.fetch_add(1, std::memory_order_relaxed); }

uint32_t currentGeneration() {
    static const bool registered = [] { return ::pthread_atfork(nullptr, nullptr, countFork) == 0; }();
    (void)registered;
    return forkGeneration.load(std::memory_order_relaxed);
}

// The calling thread's id, which gettid() would give through a system call each time; asked
// again in a child made by fork, where the forking thread has an id of its own.
uint32_t currentThread() {
    struct Known {
        uint32_t generation = 0;
        uint32_t id = 0;
    };
    thread_local Known known;
    const uint32_t generation = currentGeneration();
    if (known.id == 0 || known.generation != generation) {
        known.id = static_cast<uint32_t>(::gettid());
        known.generation = generation;
    }
    return known.id;
}

class PosixNamedMutex final : public NamedMutex {
public:
    PosixNamedMutex(std::string path, std::string folder, LockTarget target,
                    std::shared_ptr<SharedLockSegment> segment, std::u16string segmentNotice)
        : path_(std::move(path)),
          folder_(std::move(folder)),
          fd_(target.fd),
          onFolder_(!target.notice.empty() && target.fd < 0),
          generation_(currentGeneration()),
          notice_(joined(std::move(target.notice), std::move(segmentNotice))),
          segment_(std::move(segment)) {
        if (onFolder_) fd_ = openFolder(folder_);
    }
    ~PosixNamedMutex() override {
        if (fd_ >= 0) ::close(fd_);
        ::pthread_mutex_destroy(&threads_);
    }
    PosixNamedMutex(const PosixNamedMutex&) = delete;
    PosixNamedMutex& operator=(const PosixNamedMutex&) = delete;

    bool usable() const { return fd_ >= 0; }

    [[gnu::hot]] WaitResult wait(uint32_t timeoutMs) override {
        if (segment_) return waitForSegment(timeoutMs);
        // One deadline for both waits below, read from the clock only once one is needed.
        SteadyClock::time_point deadline{};
        bool deadlineSet = false;
        auto until = [&] {
            if (!deadlineSet) deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
            deadlineSet = true;
            return deadline;
        };
        // The file lock is the process's (its open file description): threads of one process
        // take turns here first.
        if (::pthread_mutex_trylock(&threads_) != 0 && !lockThreads(until())) {
            return WaitResult::TimedOut;
        }
        if (!ownDescription()) {
            ::pthread_mutex_unlock(&threads_);
            return WaitResult::Failed;
        }
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return WaitResult::Acquired;
        // flock has no timed form: it is tried again, at first right after yielding (a line
        // holds it for about one write), then after pauses that grow to a millisecond, until
        // the deadline.
        until();
        auto pause = std::chrono::microseconds(50);
        for (int attempt = 0;; ++attempt) {
            if (errno != EWOULDBLOCK && errno != EINTR) break;
            auto now = SteadyClock::now();
            if (now >= deadline) {
                ::pthread_mutex_unlock(&threads_);
                return WaitResult::TimedOut;
            }
            if (attempt < kYieldingAttempts) {
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::min<SteadyClock::duration>(pause, deadline - now));
                pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(1));
            }
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return WaitResult::Acquired;
        }
        ::pthread_mutex_unlock(&threads_);
        return WaitResult::Failed;
    }

    [[gnu::hot]] void release() override {
        if (segment_) {
            segment_->unlock();
            return;
        }
        ::flock(fd_, LOCK_UN);
        ::pthread_mutex_unlock(&threads_);
    }

    std::u16string notice() const override { return notice_; }

private:
    static std::u16string joined(std::u16string first, std::u16string second) {
        if (first.empty()) return second;
        if (!second.empty()) first += u" " + second;
        return first;
    }

    WaitResult waitForSegment(uint32_t timeoutMs) {
        // A child made by fork has the segment attached too, and waits under its own thread's id.
        const uint32_t self = currentThread();
        if (segment_->tryLock(self)) return WaitResult::Acquired;
        auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        switch (segment_->lock(deadline, self)) {
            case SharedLockSegment::Result::Acquired: return WaitResult::Acquired;
            case SharedLockSegment::Result::Abandoned: return WaitResult::Abandoned;
            case SharedLockSegment::Result::TimedOut: break;
        }
        return WaitResult::TimedOut;
    }

    // timedlock on the realtime clock rather than a steady-clock wait: sanitizers know only
    // the former. The deadline is the steady one, carried over.
    bool lockThreads(SteadyClock::time_point until) {
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - SteadyClock::now());
        if (left.count() < 0) left = std::chrono::nanoseconds(0);
        timespec deadline{};
        ::clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += static_cast<time_t>(left.count() / 1000000000L);
        deadline.tv_nsec += static_cast<long>(left.count() % 1000000000L);
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        int rc;
        do {
            rc = ::pthread_mutex_timedlock(&threads_, &deadline);
        } while (rc == EINTR);
        return rc == 0;
    }

    // A child made by fork shares the parent's open file description, and with it the lock:
    // it opens its own before its first wait.
    bool ownDescription() {
        uint32_t generation = currentGeneration();
        if (generation == generation_) return true;
        int fd = onFolder_ ? openFolder(folder_) : openMutexFile(path_).fd;
        if (fd < 0) return false;
        ::close(fd_);
        fd_ = fd;
        generation_ = generation;
        return true;
    }

    static constexpr int kYieldingAttempts = 64;

    const std::string path_;
    const std::string folder_;
    int fd_;
    const bool onFolder_;
    uint32_t generation_;
    const std::u16string notice_;
    const std::shared_ptr<SharedLockSegment> segment_;
    pthread_mutex_t threads_ = PTHREAD_MUTEX_INITIALIZER;
};

}  // namespace

std::unique_ptr<NamedMutex> Platform::openNamedMutex(const std::u16string& name) {
    if (name.empty()) return nullptr;
    std::u16string folder = logFolder(true);
    if (folder.empty()) return nullptr;
    std::string narrowFolder = toUtf8(folder);
    std::string path = narrowFolder + "/" + mutexFileName(name);
    std::shared_ptr<SharedLockSegment> segment;
    std::u16string segmentNotice;
    struct stat st {};
    if (::stat(narrowFolder.c_str(), &st) == 0) {
        std::string refusal;
        segment = SharedLockSegment::open(st.st_dev, st.st_ino, mutexFileName(name), refusal);
        if (!refusal.empty()) {
            char key[16];
            std::snprintf(key, sizeof key, "0x%08x",
                          static_cast<unsigned>(SharedLockSegment::keyOf(st.st_dev, st.st_ino,
                                                                          mutexFileName(name))));
            segmentNotice = toUtf16(std::string("The shared memory of the log lock (key ") + key +
                                    ") cannot be used (" + refusal +
                                    "); a lock on a file is taken in its place.");
        }
    }
    auto mutex = std::make_unique<PosixNamedMutex>(path, narrowFolder, openMutexFile(path),
                                                   std::move(segment), std::move(segmentNotice));
    if (!mutex->usable()) return nullptr;
    return mutex;
}

}  // namespace pellix::platform
