#include "platform/posix/shared_lock_segment.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace pellix::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr uint64_t kReady = 0x31304b4c78696c50;  // "PlixLK01", written once the identity is
constexpr uint32_t kWaiters = 0x80000000u;       // above every thread id (pid_max <= 2^22)
// How long a waiter sleeps before it looks whether the holder has ended.
constexpr auto kLivenessSlice = std::chrono::milliseconds(10);
// Spins before a waiter sleeps: about as long as one line's write holds the lock, so that a
// waiter of the next line seldom pays for sleeping and being woken.
constexpr int kSpins = 400;

uint64_t fnv1a(uint64_t hash, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

uint64_t nameHashOf(const std::string& name) {
    return fnv1a(0xcbf29ce484222325ULL, name.data(), name.size());
}

// The pid namespace of this process: thread ids are judged only among processes of one.
uint64_t pidNamespace() {
    struct stat st {};
    if (::stat("/proc/self/ns/pid", &st) != 0) return 0;
    return (static_cast<uint64_t>(st.st_dev) << 32) ^ st.st_ino;
}

// A thread that is gone or only a zombie holds nothing any more (kill and /proc take the id of
// any thread, not only of a process's first).
bool hasEnded(uint32_t pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    char text[512];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    const char* end = std::strrchr(text, ')');  // the state follows the command in parentheses
    if (end == nullptr || end[1] != ' ') return false;
    return end[2] == 'Z' || end[2] == 'X';
}

long futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
    return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// How long a process that found a segment waits for its maker to write the identity. Long, for
// a maker held up on a busy machine: a process that gave up would take the file lock in its
// place, and exclude nobody who uses the segment.
constexpr auto kIdentityWait = std::chrono::seconds(5);

}  // namespace

// Everything in it may have been written by any process of the user, so every field is read as
// an atomic and none is trusted as more than a value.
struct SharedLockSegment::Layout {
    std::atomic<uint64_t> ready;
    std::atomic<uint64_t> folderDevice;
    std::atomic<uint64_t> folderInode;
    std::atomic<uint64_t> nameHash;
    std::atomic<uint64_t> pidNamespace;  // of the process that made it
    std::atomic<uint32_t> mixedNamespaces;  // 1: thread ids of its users cannot be compared
    std::atomic<uint32_t> word;             // 0 free; else the holder's thread id, | kWaiters
};

static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "the fields are shared between processes");

key_t SharedLockSegment::keyOf(uint64_t device, uint64_t inode, const std::string& name) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    hash = fnv1a(hash, &device, sizeof device);
    hash = fnv1a(hash, &inode, sizeof inode);
    hash = fnv1a(hash, name.data(), name.size());
    auto key = static_cast<key_t>(static_cast<uint32_t>(hash ^ (hash >> 32)));
    return key == IPC_PRIVATE ? 1 : key;
}

std::shared_ptr<SharedLockSegment> SharedLockSegment::open(uint64_t device, uint64_t inode,
                                                           const std::string& name,
                                                           std::string& refusal) {
    // One attachment per lock in a process, however many open it.
    static std::mutex lock;
    static auto* opened = new std::map<key_t, std::weak_ptr<SharedLockSegment>>();
    std::lock_guard<std::mutex> guard(lock);
    const key_t key = keyOf(device, inode, name);
    auto found = opened->find(key);
    if (found != opened->end()) {
        if (auto segment = found->second.lock()) {
            // Another lock's segment answered at this key: it holds another identity.
            if (segment->layout_->folderDevice.load(std::memory_order_relaxed) == device &&
                segment->layout_->folderInode.load(std::memory_order_relaxed) == inode &&
                segment->layout_->nameHash.load(std::memory_order_relaxed) == nameHashOf(name)) {
                refusal.clear();
                return segment;
            }
            refusal = "it holds something else";
            return nullptr;
        }
        opened->erase(found);
    }
    std::shared_ptr<SharedLockSegment> segment = attach(device, inode, name, refusal);
    if (segment) (*opened)[key] = segment;
    return segment;
}

std::unique_ptr<SharedLockSegment> SharedLockSegment::attach(uint64_t device, uint64_t inode,
                                                             const std::string& name,
                                                             std::string& refusal) {
    refusal.clear();
    const key_t key = keyOf(device, inode, name);
    const uint64_t nameHash = nameHashOf(name);
    const uid_t self = ::geteuid();
    for (int attempt = 0; attempt < 4; ++attempt) {
        bool made = false;
        int id = ::shmget(key, sizeof(Layout), 0600);
        if (id < 0 && errno == ENOENT) {
            id = ::shmget(key, sizeof(Layout), IPC_CREAT | IPC_EXCL | 0600);
            if (id < 0 && errno == EEXIST) continue;  // made by another process just now
            made = id >= 0;
        }
        if (id < 0) {
            // EACCES: another user's; EINVAL: smaller than a lock. Otherwise the system has none.
            if (errno == EACCES) refusal = "it belongs to another user";
            if (errno == EINVAL) refusal = "it has another size";
            return nullptr;
        }
        // Its last user may remove it between the look-up and the reads below (EINVAL, EIDRM):
        // then the next attempt finds or makes the one in its place.
        const auto removedMeanwhile = [] { return errno == EINVAL || errno == EIDRM; };
        shmid_ds info {};
        if (::shmctl(id, IPC_STAT, &info) != 0) {
            if (removedMeanwhile()) continue;
            refusal = std::string("it cannot be read: ") + std::strerror(errno);
            return nullptr;
        }
        if (info.shm_perm.uid != self || info.shm_perm.cuid != self) {
            refusal = "it belongs to user " + std::to_string(info.shm_perm.uid != self
                                                                 ? info.shm_perm.uid
                                                                 : info.shm_perm.cuid);
            return nullptr;
        }
        if ((info.shm_perm.mode & 0777) != 0600) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.shm_perm.mode & 0777));
            refusal = std::string("it has mode ") + mode;
            return nullptr;
        }
        if (info.shm_segsz != sizeof(Layout)) {
            refusal = "it has another size";
            return nullptr;
        }
        void* at = ::shmat(id, nullptr, 0);
        if (at == reinterpret_cast<void*>(-1)) {
            if (removedMeanwhile()) continue;
            refusal = std::string("it cannot be attached: ") + std::strerror(errno);
            return nullptr;
        }
        auto* layout = static_cast<Layout*>(at);
        const uint64_t ownNamespace = pidNamespace();
        if (made) {
            layout->folderDevice.store(device, std::memory_order_relaxed);
            layout->folderInode.store(inode, std::memory_order_relaxed);
            layout->nameHash.store(nameHash, std::memory_order_relaxed);
            layout->pidNamespace.store(ownNamespace, std::memory_order_relaxed);
            layout->ready.store(kReady, std::memory_order_release);
        } else if (!awaitIdentity(*layout, info.shm_cpid)) {
            // Its maker ended before it wrote the identity: nobody can use it, so it goes, and
            // the next attempt makes a new one.
            ::shmdt(at);
            ::shmctl(id, IPC_RMID, nullptr);
            continue;
        }
        if (layout->ready.load(std::memory_order_acquire) != kReady ||
            layout->folderDevice.load(std::memory_order_relaxed) != device ||
            layout->folderInode.load(std::memory_order_relaxed) != inode ||
            layout->nameHash.load(std::memory_order_relaxed) != nameHash) {
            ::shmdt(at);
            refusal = "it holds something else";
            return nullptr;
        }
        if (ownNamespace == 0 || layout->pidNamespace.load(std::memory_order_relaxed) != ownNamespace) {
            layout->mixedNamespaces.store(1, std::memory_order_relaxed);
        }
        std::unique_ptr<SharedLockSegment> segment(new SharedLockSegment(id, layout));
        if (segment->isBeingRemoved(static_cast<uint32_t>(::gettid()))) continue;  // detaches
        return segment;
    }
    return nullptr;
}

bool SharedLockSegment::awaitIdentity(const Layout& layout, pid_t maker) {
    const auto until = SteadyClock::now() + kIdentityWait;
    while (layout.ready.load(std::memory_order_acquire) != kReady) {
        if (hasEnded(static_cast<uint32_t>(maker))) {
            return layout.ready.load(std::memory_order_acquire) == kReady;
        }
        if (SteadyClock::now() >= until) return true;  // still unready: refused by the caller
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool SharedLockSegment::removeIfUnused(uint64_t device, uint64_t inode, const std::string& name) {
    const int id = ::shmget(keyOf(device, inode, name), 0, 0);
    shmid_ds info {};
    if (id < 0 || ::shmctl(id, IPC_STAT, &info) != 0) return false;
    if (info.shm_perm.uid != ::geteuid() || info.shm_nattch != 0) return false;
    return ::shmctl(id, IPC_RMID, nullptr) == 0;
}

SharedLockSegment::SharedLockSegment(int id, Layout* layout) : id_(id), layout_(layout) {}

SharedLockSegment::~SharedLockSegment() {
    // Removed under the lock, so that a process attaching meanwhile sees it marked (see
    // isBeingRemoved) and makes a new one, rather than keeping a lock that no later process finds.
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(100);
    if (lock(deadline, static_cast<uint32_t>(::gettid())) != Result::TimedOut) {
        shmid_ds info {};
        if (::shmctl(id_, IPC_STAT, &info) == 0 && info.shm_nattch == 1) {
            ::shmctl(id_, IPC_RMID, nullptr);
        }
        unlock();
    }
    ::shmdt(layout_);
}

bool SharedLockSegment::isBeingRemoved(uint32_t self) {
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(100);
    bool held = lock(deadline, self) != Result::TimedOut;
    shmid_ds info {};
    bool removed = ::shmctl(id_, IPC_STAT, &info) != 0 || (info.shm_perm.mode & SHM_DEST) != 0;
    if (held) unlock();
    return removed;
}

[[gnu::hot]]
bool SharedLockSegment::tryLock(uint32_t self) {
    uint32_t free = 0;
    return layout_->word.compare_exchange_strong(free, self, std::memory_order_acquire);
}

SharedLockSegment::Result SharedLockSegment::lock(SteadyClock::time_point deadline, uint32_t self) {
    std::atomic<uint32_t>& word = layout_->word;
    uint32_t seen = 0;
    if (word.compare_exchange_strong(seen, self, std::memory_order_acquire)) return Result::Acquired;
    // A line holds it for about one write: a short spin often finds it free.
    for (int i = 0; i < kSpins; ++i) {
        pauseBriefly();
        seen = word.load(std::memory_order_relaxed);
        if (seen == 0 && word.compare_exchange_weak(seen, self, std::memory_order_acquire)) {
            return Result::Acquired;
        }
    }
    for (;;) {
        seen = word.load(std::memory_order_relaxed);
        // Taken while others may wait: the release wakes one.
        if (seen == 0) {
            if (word.compare_exchange_weak(seen, self | kWaiters, std::memory_order_acquire)) {
                return Result::Acquired;
            }
            continue;
        }
        const uint32_t holder = seen & ~kWaiters;
        if ((seen & kWaiters) == 0) {
            if (!word.compare_exchange_weak(seen, seen | kWaiters, std::memory_order_relaxed)) continue;
            seen |= kWaiters;
        }
        auto now = SteadyClock::now();
        if (now >= deadline) return Result::TimedOut;
        auto slice = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::min<SteadyClock::duration>(deadline - now, kLivenessSlice));
        timespec timeout{static_cast<time_t>(slice.count() / 1000000000),
                         static_cast<long>(slice.count() % 1000000000)};
        if (futex(&word, FUTEX_WAIT, seen, &timeout) != 0 && errno == ETIMEDOUT &&
            layout_->mixedNamespaces.load(std::memory_order_relaxed) == 0 && hasEnded(holder)) {
            if (word.compare_exchange_strong(seen, self | kWaiters, std::memory_order_acquire)) {
                return Result::Abandoned;
            }
        }
    }
}

[[gnu::hot]]
void SharedLockSegment::unlock() {
    if ((layout_->word.exchange(0, std::memory_order_release) & kWaiters) != 0) {
        futex(&layout_->word, FUTEX_WAKE, 1, nullptr);
    }
}

}  // namespace pellix::platform
