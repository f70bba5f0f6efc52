// The named mutex on POSIX: a robust, process-shared pthread mutex in POSIX shared memory, one
// object per user and name. A process that dies holding it leaves it abandoned (EOWNERDEAD),
// which the next waiter acquires, as with a Windows mutex.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_text.h"

namespace pellix::platform {
namespace {

enum : uint32_t { kUninitialised = 0, kInitialising = 1, kReady = 2 };

struct SharedMutex {
    std::atomic<uint32_t> state;
    pthread_mutex_t mutex;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// "/pellix-<uid>-<name>", every byte outside [A-Za-z0-9._-] escaped, so that a name is never
// a path and two users never share an object.
std::string sharedMemoryName(const std::u16string& name) {
    std::string out = "/pellix-" + std::to_string(::geteuid()) + "-";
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
    return out;
}

bool initialise(SharedMutex* shared) {
    uint32_t expected = kUninitialised;
    if (shared->state.compare_exchange_strong(expected, kInitialising)) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        int rc = pthread_mutex_init(&shared->mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        if (rc != 0) {
            shared->state.store(kUninitialised);
            return false;
        }
        shared->state.store(kReady, std::memory_order_release);
        return true;
    }
    // Another process is initialising it: a few microseconds' work.
    for (int i = 0; i < 1000; ++i) {
        if (shared->state.load(std::memory_order_acquire) == kReady) return true;
        ::usleep(1000);
    }
    return false;
}

class PosixNamedMutex final : public NamedMutex {
public:
    explicit PosixNamedMutex(SharedMutex* shared) : shared_(shared) {}
    ~PosixNamedMutex() override { ::munmap(shared_, sizeof(SharedMutex)); }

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
    std::string objectName = sharedMemoryName(name);
    int fd = ::shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Another user's object of our name is refused: it could be held or corrupted at will.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        return nullptr;
    }
    if (static_cast<size_t>(st.st_size) < sizeof(SharedMutex) &&
        ::ftruncate(fd, sizeof(SharedMutex)) != 0) {
        ::close(fd);
        return nullptr;
    }
    void* memory =
        ::mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (memory == MAP_FAILED) return nullptr;
    auto* shared = static_cast<SharedMutex*>(memory);
    if (!initialise(shared)) {
        ::munmap(memory, sizeof(SharedMutex));
        return nullptr;
    }
    return std::make_unique<PosixNamedMutex>(shared);
}

}  // namespace pellix::platform
