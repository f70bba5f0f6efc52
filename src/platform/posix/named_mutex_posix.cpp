// The named mutex on POSIX: a robust, process-shared pthread mutex in a file mapped from the log
// folder, which only this user can reach, so that no other user can plant or hold it. A process
// that dies holding it leaves it abandoned (EOWNERDEAD), which the next waiter acquires, as with
// a Windows mutex. The file outlives a reboot, which the kernel's robust lists do not: a mutex
// state from an earlier boot is initialised anew.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_text.h"

namespace pellix::platform {
namespace {

constexpr uint32_t kReady = 0x4D747831;  // "Mtx1"
constexpr size_t kBootIdSize = 40;

struct SharedMutex {
    uint32_t ready;  // kReady once `mutex` was initialised in the boot named by `bootId`
    char bootId[kBootIdSize];
    pthread_mutex_t mutex;
};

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

// This boot's id; all zero when the system does not tell it.
void readBootId(char (&out)[kBootIdSize]) {
    std::memset(out, 0, sizeof out);
    int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ssize_t n = ::read(fd, out, sizeof out - 1);
    if (n < 0) std::memset(out, 0, sizeof out);
    ::close(fd);
}

// Under the file's lock, which ends with its holder: the first user of each boot initialises
// the mutex, and nobody uses it half initialised.
bool initialise(int fd, SharedMutex* shared) {
    int rc;
    while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0) return false;
    char bootId[kBootIdSize];
    readBootId(bootId);
    bool ok = true;
    if (shared->ready != kReady || std::memcmp(shared->bootId, bootId, sizeof bootId) != 0) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        ok = pthread_mutex_init(&shared->mutex, &attr) == 0;
        pthread_mutexattr_destroy(&attr);
        std::memcpy(shared->bootId, bootId, sizeof bootId);
        shared->ready = ok ? kReady : 0;
    }
    ::flock(fd, LOCK_UN);
    return ok;
}

class PosixNamedMutex final : public NamedMutex {
public:
    explicit PosixNamedMutex(SharedMutex* shared) : shared_(shared) {}
    ~PosixNamedMutex() override { ::munmap(shared_, sizeof(SharedMutex)); }
    PosixNamedMutex(const PosixNamedMutex&) = delete;
    PosixNamedMutex& operator=(const PosixNamedMutex&) = delete;

    WaitResult wait(uint32_t timeoutMs) override {
        // timedlock (realtime clock) rather than clocklock: sanitizers know only the former.
        timespec deadline{};
        ::clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        // A first try finds an owner that died before we came; only then is it waited for.
        // (Sanitizers understand an abandoned mutex from trylock, not from timedlock.)
        int rc = pthread_mutex_trylock(&shared_->mutex);
        if (rc == 0) return WaitResult::Acquired;
        if (rc == EOWNERDEAD) {
            pthread_mutex_consistent(&shared_->mutex);
            return WaitResult::Abandoned;
        }
        if (timeoutMs == 0) return rc == EBUSY ? WaitResult::TimedOut : WaitResult::Failed;
        do {
            rc = pthread_mutex_timedlock(&shared_->mutex, &deadline);
        } while (rc == EINTR);
        switch (rc) {
            case 0:
                return WaitResult::Acquired;
            case EOWNERDEAD:
                pthread_mutex_consistent(&shared_->mutex);
                return WaitResult::Abandoned;
            case ETIMEDOUT:
                return WaitResult::TimedOut;
            default:
                return WaitResult::Failed;
        }
    }

    void release() override { pthread_mutex_unlock(&shared_->mutex); }

private:
    SharedMutex* shared_;
};

}  // namespace

std::unique_ptr<NamedMutex> Platform::openNamedMutex(const std::u16string& name) {
    if (name.empty()) return nullptr;
    std::u16string folder = logFolder(true);
    if (folder.empty()) return nullptr;
    std::string path = toUtf8(folder) + "/" + mutexFileName(name);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        ::close(fd);
        return nullptr;
    }
    // Growing it from zero is harmless when another process does the same at once.
    if (static_cast<size_t>(st.st_size) < sizeof(SharedMutex) &&
        ::ftruncate(fd, sizeof(SharedMutex)) != 0) {
        ::close(fd);
        return nullptr;
    }
    void* memory =
        ::mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    auto* shared = static_cast<SharedMutex*>(memory);
    bool ready = initialise(fd, shared);
    ::close(fd);
    if (!ready) {
        ::munmap(memory, sizeof(SharedMutex));
        return nullptr;
    }
    return std::make_unique<PosixNamedMutex>(shared);
}

}  // namespace pellix::platform
