// Another process of the user holding the mutex of the user's own log folder, as any host does
// while it logs, does not reach a process whose state folder is elsewhere: the mutex lives in
// the log folder, not under one name for the whole user.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "logging/log_target_base.h"
#include "logging/log_target_registry.h"
#include "pellix/pellix_wrapper.h"
#include "support/scripted_broker.h"
#include "unit/filelog/child_exit.h"
#include "unit/filelog/filelog_fixture.h"

namespace pellix::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(FileLogTest, AHolderOfTheMutexOfAnotherStateFolderDoesNotSilenceTheStartUp) {
    const fs::path otherState = root / "other-state";
    fs::create_directory(otherState);
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t holder = fork();
    if (holder == 0) {
        setenv("XDG_STATE_HOME", otherState.c_str(), 1);
        auto mutex = platform::Platform().openNamedMutex(u"Tolvane.log");
        if (!mutex || mutex->wait(2000) != platform::NamedMutex::WaitResult::Acquired) _exit(2);
        char c = 'x';
        if (write(ready[1], &c, 1) != 1) _exit(3);
        if (read(release[0], &c, 1) != 1) _exit(4);
        mutex->release();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_TRUE(fs::exists(otherState / "Brimwell" / "Orlo" / ".Tolvane.log.mutex"));

    pid_t host = fork();
    if (host == 0) {
        ScriptedDispatcher::script().reset();
        if (initializePellix(nullptr, "Host.App", nullptr) != 0) _exit(2);
        closePellix();
        _exit(0);
    }
    EXPECT_EQ(exitCodeOf(host), 0);
    EXPECT_EQ(write(release[1], "x", 1), 1);
    EXPECT_EQ(exitCodeOf(holder), 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);

    auto lines = readLines(root / "Brimwell" / "Orlo" / "Tolvane.log");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines.front().ends_with(" | Logger initialized.")) << lines.front();
    EXPECT_TRUE(lines.back().ends_with(" | Pellix interface initialized.")) << lines.back();
}

// The one file target of the process is reused by every set-up: a folder refused at the first
// must not leave the process without a log once it is put right.
TEST_F(FileLogTest, AFolderRefusedAtTheFirstSetUpIsTriedAgainByTheNext) {
    const fs::path orlo = root / "Brimwell" / "Orlo";
    pid_t host = fork();
    if (host == 0) {
        ScriptedDispatcher::script().reset();
        chmod(orlo.c_str(), 0777);
        if (initializePellix(nullptr, "Host.App", nullptr) != 0) _exit(2);
        closePellix();
        if (fs::exists(orlo / "Tolvane.log")) _exit(3);
        chmod(orlo.c_str(), 0700);
        if (initializePellix(nullptr, "Host.App", nullptr) != 0) _exit(4);
        closePellix();
        _exit(0);
    }
    ASSERT_EQ(exitCodeOf(host), 0);
    auto lines = readLines(orlo / "Tolvane.log");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines.back().ends_with(" | Pellix interface initialized.")) << lines.back();
}

}  // namespace
}  // namespace pellix::testing
