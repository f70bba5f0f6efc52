// The named mutex through its shared memory segment: a holder killed, a holder that keeps it, a
// fork, and a segment at its key that is not the lock's (another size or mode, another user's,
// garbage, or scribbled on while in use). Whatever the segment, processes stay apart and every
// wait ends.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "platform/posix/shared_lock_segment.h"
#include "unit/filelog/child_exit.h"
#include "unit/filelog/filelog_fixture.h"

namespace pellix::testing {
namespace {

namespace fs = std::filesystem;
using Result = platform::NamedMutex::WaitResult;

// Runs body in a forked child and makes its return value the exit code; _exit skips the exit work
// inherited from the test program. The caller has to collect the pid with exitCodeOf, which gives
// 128 + the signal for a killed child, so a hang ended by alarm does not read as 0.
pid_t spawn(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(60);  // a hang ends the child, and the test fails
        _exit(body());
    }
    return pid;
}

class SharedLockPosix : public FileLogTest {
protected:
    void SetUp() override {
        FileLogTest::SetUp();
        name = u16(uniqueName());
        open();
    }
    // System V segments outlive the processes that use them, so the mutex is closed here to let
    // the segment go with its last user.
    void TearDown() override {
        mutex.reset();
        FileLogTest::TearDown();
    }
    void open() { mutex = platform::current().openNamedMutex(name); }
    // The key of the segment that the mutex `name` of the log folder uses.
    key_t key() const {
        // The key comes from the folder's device and inode and the mutex file's name, so it
        // follows the folder and not the path used to reach it. For the name a.log the file part
        // is .a.log.mutex.
        struct stat st {};
        EXPECT_EQ(::stat(temp.c_str(), &st), 0);
        std::string file = ".";
        file += u8(name);
        file += ".mutex";
        return platform::SharedLockSegment::keyOf(st.st_dev, st.st_ino, file);
    }
    // Whether another process, opening the same name, finds it held now.
    bool heldForOthers() {
        // The child opens a mutex of its own and tries it without waiting. TimedOut gives exit
        // code 0 and so true; if it gets the lock, it releases it and exits with 1.
        pid_t child = spawn([&] {
            auto other = platform::current().openNamedMutex(name);
            if (!other) return 2;
            if (other->wait(0) == Result::TimedOut) return 0;
            other->release();
            return 1;
        });
        return exitCodeOf(child) == 0;
    }

    std::u16string name;
    std::unique_ptr<platform::NamedMutex> mutex;
};

TEST_F(SharedLockPosix, UsesASegmentOfThisUserAloneAndKeepsProcessesApart) {
    ASSERT_TRUE(mutex);
    EXPECT_EQ(mutex->notice(), u"");
    // Size 0 without IPC_CREAT just looks a segment up, so a missing one gives -1 and is not
    // created by the test.
    const int id = shmget(key(), 0, 0);
    ASSERT_GE(id, 0) << "no segment at the key";
    shmid_ds info {};
    ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_perm.uid, geteuid());
    EXPECT_EQ(info.shm_perm.mode & 0777, 0600u);

    ASSERT_EQ(mutex->wait(2000), Result::Acquired);
    EXPECT_TRUE(heldForOthers());
    mutex->release();
    EXPECT_FALSE(heldForOthers());
    // The last one to close removes it.
    mutex.reset();
    EXPECT_LT(shmget(key(), 0, 0), 0);
}

// The holder ends while holding: reaped, or still a zombie that its parent has not waited for.
class KilledSegmentHolderPosix : public SharedLockPosix,
                                 public ::testing::WithParamInterface<bool> {};

TEST_P(KilledSegmentHolderPosix, LeavesTheLockAbandonedToTheNextWaiter) {
    const bool reaped = GetParam();
    Signal holding;
    pid_t holder = spawn([&] {
        auto own = platform::current().openNamedMutex(name);
        if (!own || own->wait(2000) != Result::Acquired) return 2;
        holding.raise();
        pause();
        return 0;
    });
    holding.leaveToChild();
    ASSERT_TRUE(holding.await());
    EXPECT_EQ(mutex->wait(0), Result::TimedOut);
    kill(holder, SIGKILL);
    // In the other case the holder is collected after the wait, so its pid still exists as a
    // zombie while the mutex is waited for. kill(pid, 0) succeeds on a zombie, so finding the pid
    // is not enough to call the holder alive.
    if (reaped) {
        ASSERT_EQ(exitCodeOf(holder), 128 + SIGKILL);
    }
    EXPECT_EQ(mutex->wait(5000), Result::Abandoned);
    if (!reaped) {
        ASSERT_EQ(exitCodeOf(holder), 128 + SIGKILL);
    }
    // Now truly held: others wait.
    EXPECT_TRUE(heldForOthers());
    mutex->release();
    EXPECT_FALSE(heldForOthers());
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledSegmentHolderPosix, ::testing::Bool(),
                         [](const auto& info) {
                             return std::string(info.param ? "Reaped" : "StillAZombie");
                         });

// The signals fix the order: the holder has the lock before the first wait and is told to let go
// after both short waits have timed out.
TEST_F(SharedLockPosix, AHolderThatKeepsItMakesWaitsTimeOutAndFreesItOnRelease) {
    Signal holding, letGo;
    pid_t holder = spawn([&] {
        auto own = platform::current().openNamedMutex(name);
        if (!own || own->wait(2000) != Result::Acquired) return 2;
        holding.raise();
        letGo.await();
        own->release();
        return 0;
    });
    holding.leaveToChild();
    ASSERT_TRUE(holding.await());
    EXPECT_EQ(mutex->wait(0), Result::TimedOut);
    EXPECT_EQ(mutex->wait(300), Result::TimedOut);
    letGo.raise();
    EXPECT_EQ(mutex->wait(5000), Result::Acquired);
    mutex->release();
    EXPECT_EQ(exitCodeOf(holder), 0);
}

// The child uses the mutex object it inherited and does not open one, so a hold must be tied to
// the process, not to the object or the attached memory.
TEST_F(SharedLockPosix, AForkedChildWaitsUnderItsOwnIdAndKeepsItsParentOut) {
    ASSERT_EQ(mutex->wait(2000), Result::Acquired);
    Signal released, childHolds, childMayGo;
    pid_t child = spawn([&] {
        // The parent's hold, inherited with the segment, is not the child's.
        if (mutex->wait(0) != Result::TimedOut) return 2;
        if (!released.await()) return 3;
        if (mutex->wait(5000) != Result::Acquired) return 4;
        childHolds.raise();
        childMayGo.await();
        mutex->release();
        return 0;
    });
    childHolds.leaveToChild();
    // Gives the child 100 ms to make its first wait(0) while the parent still holds. Had the
    // parent released by then, that wait could succeed and the child would exit with 2.
    usleep(100000);
    mutex->release();
    released.raise();
    ASSERT_TRUE(childHolds.await());
    EXPECT_EQ(mutex->wait(0), Result::TimedOut);
    childMayGo.raise();
    EXPECT_EQ(mutex->wait(5000), Result::Acquired);
    mutex->release();
    EXPECT_EQ(exitCodeOf(child), 0);
}

TEST_F(SharedLockPosix, ASegmentScribbledOnWhileInUseCostsTimedOutWaitsAtWorst) {
    ASSERT_TRUE(mutex);
    const int id = shmget(key(), 0, 0);
    ASSERT_GE(id, 0);
    // One mutex goes through all the patterns, so a later pattern meets whatever state the earlier
    // waits left in that object.
    for (unsigned char pattern : {0x01, 0xFF, 0x00, 0x5A}) {
        pid_t scribbler = spawn([&] {
            void* at = shmat(id, nullptr, 0);
            if (at == reinterpret_cast<void*>(-1)) return 2;
            shmid_ds info {};
            if (shmctl(id, IPC_STAT, &info) != 0) return 3;
            std::memset(at, pattern, info.shm_segsz);
            return 0;
        });
        ASSERT_EQ(exitCodeOf(scribbler), 0);
        Result result = mutex->wait(300);
        EXPECT_NE(result, Result::Failed) << "pattern " << int(pattern);
        // Acquired and Abandoned both mean held, so either needs a release before the next
        // pattern.
        if (result != Result::TimedOut) mutex->release();
    }
}

enum class Squat { OtherSize, OtherMode, Garbage, OtherUser };

struct SquatCase {
    const char* name;
    Squat squat;
    const char* refusal;  // part of the mutex's notice
};

class SquattedSegmentPosix : public SharedLockPosix,
                             public ::testing::WithParamInterface<SquatCase> {
protected:
    // Leaves out SharedLockPosix::SetUp, which would open the mutex and make the real segment at
    // the key; the shmget with IPC_EXCL in the test would then fail.
    void SetUp() override {
        FileLogTest::SetUp();
        name = u16(uniqueName());  // opened by the test, once the key is taken
    }
    void TearDown() override {
        // The mutex leaves a segment it refused in place, so the test must remove it. squatted_ is
        // still -1 after a skip or a failed shmget, and then there is nothing to remove.
        if (squatted_ >= 0) shmctl(squatted_, IPC_RMID, nullptr);
        SharedLockPosix::TearDown();
    }
    int squatted_ = -1;
};

TEST_P(SquattedSegmentPosix, GivesWayToTheFileLockThatStillKeepsProcessesApart) {
    const SquatCase& c = GetParam();
    if (c.squat == Squat::OtherUser && geteuid() != 0) {
        GTEST_SKIP() << "giving a segment to another user needs root";
    }
    // The cases other than OtherSize use 48 bytes and expect a refusal over mode, content or
    // owner. If the lock's segment size changes, 48 has to change with it, or they would differ in
    // size as well.
    const size_t size = c.squat == Squat::OtherSize ? 4096 : 48;
    const int mode = c.squat == Squat::OtherMode ? 0644 : 0600;
    squatted_ = shmget(key(), size, IPC_CREAT | IPC_EXCL | mode);
    ASSERT_GE(squatted_, 0) << std::strerror(errno);
    if (c.squat == Squat::Garbage || c.squat == Squat::OtherUser) {
        void* at = shmat(squatted_, nullptr, 0);
        ASSERT_NE(at, reinterpret_cast<void*>(-1));
        std::memset(at, 0x5A, size);
        shmdt(at);
    }
    if (c.squat == Squat::OtherUser) {
        shmid_ds info {};
        // IPC_SET takes owner, group and mode from the struct, so the current values are read
        // first and just the uid is altered; a blank struct would reset the mode too.
        ASSERT_EQ(shmctl(squatted_, IPC_STAT, &info), 0);
        info.shm_perm.uid = 65534;
        ASSERT_EQ(shmctl(squatted_, IPC_SET, &info), 0);
    }
    open();
    ASSERT_TRUE(mutex);
    EXPECT_NE(u8(mutex->notice()).find(c.refusal), std::string::npos) << u8(mutex->notice());
    EXPECT_NE(u8(mutex->notice()).find("a lock on a file is taken in its place"), std::string::npos);

    ASSERT_EQ(mutex->wait(2000), Result::Acquired);
    EXPECT_TRUE(heldForOthers());
    mutex->release();
    EXPECT_FALSE(heldForOthers());
    // The squatter's segment is left as it was.
    shmid_ds info {};
    ASSERT_EQ(shmctl(squatted_, IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_segsz, size);
}

// The refusals repeat values set in the test: 0644 is the mode passed to shmget, and 65534 the uid
// put in by IPC_SET. Change them together.
INSTANTIATE_TEST_SUITE_P(
    Cases, SquattedSegmentPosix,
    ::testing::Values(SquatCase{"OtherSize", Squat::OtherSize, "(it has another size)"},
                      SquatCase{"OtherMode", Squat::OtherMode, "(it has mode 0644)"},
                      SquatCase{"Garbage", Squat::Garbage, "(it holds something else)"},
                      SquatCase{"OtherUser", Squat::OtherUser, "(it belongs to user 65534)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellix::testing
