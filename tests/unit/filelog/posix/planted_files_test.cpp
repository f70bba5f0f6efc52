// In a shared temporary folder nobody else can redirect or read this user's log: what another
// user planted is refused, and logging is then off for the process. Owners, modes and links
// are POSIX matters; on Windows the temporary folder is the user's own.
#include <sys/stat.h>
#include <unistd.h>

#include "unit/filelog/filelog_fixture.h"

namespace pellix::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;

enum class Plant { FolderOfAnotherUser, FolderOpenToAll, FolderAsLink, LogFileOfAnotherUser };

class PlantedByAnotherUserPosix : public FileLogTest, public ::testing::WithParamInterface<Plant> {};

TEST_P(PlantedByAnotherUserPosix, TurnsLoggingOffWithoutTouchingIt) {
    fs::path own = temp;  // created by SetUp
    fs::path planted = root / "planted";
    fs::create_directories(planted / "Brimwell" / "Orlo");
    fs::path log = own / "Brimwell" / "Orlo" / "Tolvane.log";
    switch (GetParam()) {
        case Plant::FolderOfAnotherUser:
            if (chown(own.c_str(), kOtherUser, kOtherUser) != 0) GTEST_SKIP() << "needs root";
            break;
        case Plant::FolderOpenToAll:
            chmod(own.c_str(), 0777);
            break;
        case Plant::FolderAsLink:
            fs::remove_all(own);
            fs::create_directory_symlink(planted, own);
            break;
        case Plant::LogFileOfAnotherUser:
            fs::create_directories(log.parent_path());
            writeBytes(log, kMark);
            if (chown(log.c_str(), kOtherUser, kOtherUser) != 0) GTEST_SKIP() << "needs root";
            break;
    }
    vovo::LogTargetDefault target;
    target.setLogLevel(10);
    EXPECT_FALSE(target.initDefaultLogFile());
    EXPECT_FALSE(target.enabled);
    EXPECT_FALSE(target.open());
    EXPECT_TRUE(target.logWide(50, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, u"x",
                               nullptr, 0, true));
    EXPECT_FALSE(fs::exists(planted / "Brimwell" / "Orlo" / "Tolvane.log"));
    if (GetParam() == Plant::LogFileOfAnotherUser) {
        EXPECT_EQ(readBytes(log), kMark);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedByAnotherUserPosix,
                         ::testing::Values(Plant::FolderOfAnotherUser, Plant::FolderOpenToAll,
                                           Plant::FolderAsLink, Plant::LogFileOfAnotherUser));

using FileLogPosix = FileLogTest;

TEST_F(FileLogPosix, TheLogFolderAndFileAreThisUsersAlone) {
    vovo::LogTargetDefault target;
    target.setLogLevel(10);
    ASSERT_TRUE(target.initDefaultLogFile());
    EXPECT_EQ(u8(target.filePath), (temp / "Brimwell" / "Orlo" / "Tolvane.log").string());
    EXPECT_EQ(u8(target.fileName), "Tolvane.log");
    for (const fs::path& folder : {temp, temp / "Brimwell", temp / "Brimwell" / "Orlo"}) {
        struct stat st {};
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_EQ(readBytes(temp / "Brimwell" / "Orlo" / "Tolvane.log"), kMark);
}

TEST_F(FileLogPosix, OpeningCreatesTheFileForThisUserAlone) {
    auto target = makeTarget();
    ASSERT_TRUE(target->open());
    EXPECT_EQ(fs::status(pathOf(*target)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FileLogPosix, ALinkPlantedAsTheLogFileIsNotFollowed) {
    auto target = makeTarget();
    auto victim = root / "victim";
    writeBytes(victim, "keep");
    fs::create_symlink(victim, pathOf(*target));
    EXPECT_FALSE(target->open());
    EXPECT_EQ(readBytes(victim), "keep");
}

}  // namespace
}  // namespace pellix::testing
