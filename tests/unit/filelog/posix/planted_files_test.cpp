// The log lives in the user's state folder, where nobody else can redirect, read, block or
// switch off this user's log: what is planted in its path is refused, and logging is then off
// for the process. Owners, modes, links and FIFOs are POSIX matters; on Windows the temporary
// folder is the user's own.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "unit/filelog/filelog_fixture.h"

namespace pellix::testing {
namespace {

namespace fs = std::filesystem;

// Giving a file to this id takes root, so the cases that use it skip when chown fails.
constexpr uid_t kOtherUser = 65534;

enum class Plant {
    BrimwellAsLink,
    OrloAsLink,
    BrimwellOfAnotherUser,
    OrloOpenToAll,
    LogFileOfAnotherUser,
    LogFileAsLink,
};

class PlantedInTheLogPathPosix : public FileLogTest, public ::testing::WithParamInterface<Plant> {};

// Plants one obstacle, then makes the calls a host would: initDefaultLogFile, open, logWide. The
// refusal in the first has to carry through to the later ones, and log files planted with known
// bytes must still hold them at the end.
TEST_P(PlantedInTheLogPathPosix, TurnsLoggingOffWithoutTouchingIt) {
    const fs::path brimwell = root / "Brimwell";
    const fs::path log = brimwell / "Orlo" / "Tolvane.log";
    const fs::path planted = root / "planted";
    // Both link cases need a real folder behind the link. With Brimwell linked to planted, the log
    // path resolves to planted/Orlo/Tolvane.log, and linking just Orlo leads to the same place, so
    // one exists() check below serves both.
    fs::create_directories(planted / "Orlo");
    // create_directory_symlink throws when its name is taken, so the folder has to go before a
    // branch can put a link there.
    fs::remove_all(brimwell);  // made by SetUp
    switch (GetParam()) {
        case Plant::BrimwellAsLink:
            fs::create_directory_symlink(planted, brimwell);
            break;
        case Plant::OrloAsLink:
            fs::create_directory(brimwell);
            fs::create_directory_symlink(planted / "Orlo", brimwell / "Orlo");
            break;
        case Plant::BrimwellOfAnotherUser:
            fs::create_directories(brimwell / "Orlo");
            // Brimwell alone changes hands; Orlo below it stays with the user running the test. A
            // check of the last folder by itself would miss this case.
            if (chown(brimwell.c_str(), kOtherUser, kOtherUser) != 0) GTEST_SKIP() << "needs root";
            break;
        case Plant::OrloOpenToAll:
            fs::create_directories(brimwell / "Orlo");
            chmod((brimwell / "Orlo").c_str(), 0777);
            break;
        case Plant::LogFileOfAnotherUser:
            fs::create_directories(log.parent_path());
            writeBytes(log, kMark);
            if (chown(log.c_str(), kOtherUser, kOtherUser) != 0) GTEST_SKIP() << "needs root";
            break;
        case Plant::LogFileAsLink:
            fs::create_directories(log.parent_path());
            writeBytes(planted / "victim", kMark);
            fs::create_symlink(planted / "victim", log);
            break;
    }
    vovo::LogTargetDefault target;
    target.setLogLevel(10);
    EXPECT_FALSE(target.initDefaultLogFile());
    EXPECT_FALSE(target.enabled);
    EXPECT_FALSE(target.open());
    // logWide still returns true with logging off, so a host that logs gets no error to handle.
    EXPECT_TRUE(target.logWide(50, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, u"x",
                               nullptr, 0, true));
    EXPECT_FALSE(fs::exists(planted / "Orlo" / "Tolvane.log"));
    if (GetParam() == Plant::LogFileOfAnotherUser) {
        EXPECT_EQ(readBytes(log), kMark);
    }
    if (GetParam() == Plant::LogFileAsLink) {
        EXPECT_EQ(readBytes(planted / "victim"), kMark);
    }
}

// With no name generator the cases are numbered from 0 in this order, so a failure ending in /4 is
// LogFileOfAnotherUser.
INSTANTIATE_TEST_SUITE_P(Cases, PlantedInTheLogPathPosix,
                         ::testing::Values(Plant::BrimwellAsLink, Plant::OrloAsLink,
                                           Plant::BrimwellOfAnotherUser, Plant::OrloOpenToAll,
                                           Plant::LogFileOfAnotherUser, Plant::LogFileAsLink));

using FileLogPosix = FileLogTest;

// A FIFO with no reader would block a plain open for writing for good.
TEST_F(FileLogPosix, AFifoInPlaceOfTheLogFileIsRefusedWithoutBlocking) {
    const fs::path log = root / "Brimwell" / "Orlo" / "Tolvane.log";
    ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
    pid_t child = fork();
    if (child == 0) {
        alarm(60);  // a hang ends the child, and the test fails
        vovo::LogTargetDefault target;
        target.setLogLevel(10);
        bool refused = !target.initDefaultLogFile() && !target.open();
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // SIGALRM ends the child without a normal exit, so a blocked open is reported here as a
    // signal, apart from exit code 1 for a FIFO that was accepted.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat st {};
    ASSERT_EQ(lstat(log.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left in place";
}

TEST_F(FileLogPosix, TheLogItsMutexAndItsFoldersAreThisUsersAloneInTheStateFolder) {
    const fs::path tmp = root / "tmp";
    fs::create_directory(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);  // restored by the fixture
    vovo::LogTargetDefault target;
    target.setLogLevel(10);
    ASSERT_TRUE(target.initDefaultLogFile());
    ASSERT_TRUE(target.open());
    target.logWide(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, u"line", nullptr, 0,
                   true);
    const fs::path folder = root / "Brimwell" / "Orlo";
    EXPECT_EQ(u8(target.filePath), (folder / "Tolvane.log").string());
    // lstat does not follow links, so S_ISDIR also rules out a link to a folder. The mask 0777
    // drops the type bits and leaves the permissions to be compared exactly: 0755 fails just as
    // 0777 does.
    for (const fs::path& each : {root / "Brimwell", folder}) {
        struct stat st {};
        ASSERT_EQ(lstat(each.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << each;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << each;
    }
    for (const fs::path& file : {folder / "Tolvane.log", folder / ".Tolvane.log.mutex"}) {
        struct stat st {};
        ASSERT_EQ(lstat(file.c_str(), &st), 0) << file;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    EXPECT_EQ(readLines(folder / "Tolvane.log").size(), 1u);
    EXPECT_TRUE(fs::is_empty(tmp)) << "nothing of the log in the temporary folder";
    target.close();
}

struct StateCase {
    const char* name;
    const char* xdgStateHome;  // nullptr: unset; "<root>" stands for the test's folder
    const char* expectedFolder;  // below the test's folder
};

// HOME is process-wide, and the fixture restores only the variables it set.
class SavedHome {
public:
    // HOME is read when the fixture object is made, before the test body changes it; the optional
    // keeps an unset HOME apart from an empty one.
    SavedHome() : home_(test_system::environmentValue("HOME")) {}
    ~SavedHome() { test_system::setEnvironmentValue("HOME", home_); }

private:
    std::optional<std::string> home_;
};

class StateFolderPosix : public FileLogTest, public ::testing::WithParamInterface<StateCase> {
    // As a member it restores HOME when gtest destroys the fixture, which happens after a failed
    // ASSERT as well.
    SavedHome savedHome_;
};

// The test itself makes just the home folder. The log file must exist after initDefaultLogFile
// alone, without open(), so that call has to create the folders missing on the way, such as
// home/.local/state.
TEST_P(StateFolderPosix, IsTheXdgStateHomeWhenAbsoluteElseDotLocalStateInHome) {
    const fs::path home = root / "home";
    fs::create_directory(home);
    setenv("HOME", home.c_str(), 1);
    const StateCase& c = GetParam();
    if (c.xdgStateHome == nullptr) {
        unsetenv("XDG_STATE_HOME");
    } else if (std::string(c.xdgStateHome) == "<root>") {
        setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    } else {
        // Empty and relative values go in as they are. For relative/state the log has to end up in
        // home/.local/state/Brimwell/Orlo, not below the working directory.
        setenv("XDG_STATE_HOME", c.xdgStateHome, 1);
    }
    vovo::LogTargetDefault target;
    target.setLogLevel(10);
    ASSERT_TRUE(target.initDefaultLogFile());
    EXPECT_EQ(u8(target.filePath), (root / c.expectedFolder / "Tolvane.log").string());
    EXPECT_TRUE(fs::is_regular_file(root / c.expectedFolder / "Tolvane.log"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StateFolderPosix,
    ::testing::Values(StateCase{"Absolute", "<root>", "state/Brimwell/Orlo"},
                      StateCase{"Unset", nullptr, "home/.local/state/Brimwell/Orlo"},
                      StateCase{"Empty", "", "home/.local/state/Brimwell/Orlo"},
                      StateCase{"Relative", "relative/state", "home/.local/state/Brimwell/Orlo"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellix::testing
