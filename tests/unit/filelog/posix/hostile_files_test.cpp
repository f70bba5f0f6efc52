// What other processes of the user do to the log's files while hosts log: the mutex file
// truncated, opened up for reading or replaced by something that cannot serve; the live file
// deleted or moved aside; several writers growing one file. None of it may kill a host or
// silence its log, and whatever is refused is said once.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "unit/filelog/child_exit.h"
#include "unit/filelog/filelog_fixture.h"

namespace pellix::testing {
namespace {

namespace fs = std::filesystem;

// Runs `body` in a child whose stderr goes to `stderrFile`; its exit code, or 128 + the signal
// that ended it.
int inChild(const fs::path& stderrFile, const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        FILE* err = std::freopen(stderrFile.c_str(), "w", stderr);
        if (err == nullptr) _exit(100);
        int code = body();
        std::fflush(stderr);
        _exit(code);
    }
    return exitCodeOf(pid);
}

// The file of the named mutex `name` in the log folder.
fs::path mutexFileOf(const fs::path& folder, const std::u16string& name) {
    std::string file = ".";
    file += u8(name);
    file += ".mutex";
    return folder / file;
}

size_t countOf(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
        return line.find(part) != std::string::npos;
    }));
}

std::vector<std::string> textLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

enum class Tamper { Truncated, OpenedForReading, Link, Fifo, Folder, GarbageInside };

struct TamperCase {
    const char* name;
    Tamper tamper;
    const char* notice;  // part of the one line on stderr and in the log; "" for none
};

class MutexFileTamperedPosix : public FileLogTest,
                               public ::testing::WithParamInterface<TamperCase> {};

TEST_P(MutexFileTamperedPosix, LeavesEveryLineWrittenAndSaysOnceWhatWasRefused) {
    const TamperCase& c = GetParam();
    auto target = makeTarget(10);
    const fs::path mutexFile = mutexFileOf(temp, target->fileName);
    const fs::path errors = root / "stderr.txt";
    switch (c.tamper) {
        case Tamper::OpenedForReading:
            writeBytes(mutexFile, "");
            chmod(mutexFile.c_str(), 0644);  // chmod -R go+r on the state folder
            break;
        case Tamper::Link:
            writeBytes(root / "elsewhere", "");
            fs::create_symlink(root / "elsewhere", mutexFile);
            break;
        case Tamper::Fifo:
            ASSERT_EQ(mkfifo(mutexFile.c_str(), 0600), 0);
            break;
        case Tamper::Folder:
            fs::create_directory(mutexFile);
            break;
        case Tamper::GarbageInside: {
            // A header that claims a mutex made in this boot, over bytes that are none.
            std::string bootId = readBytes("/proc/sys/kernel/random/boot_id").substr(0, 39);
            bootId.resize(44, '\0');
            writeBytes(mutexFile, std::string("1xtM") + bootId + std::string(200, '\x5a'));
            chmod(mutexFile.c_str(), 0600);
            break;
        }
        case Tamper::Truncated:
            break;
    }
    const int code = inChild(errors, [&] {
        alarm(60);  // a hang ends the child, and the test fails
        if (!target->open()) return 2;
        for (int i = 0; i < 100; ++i) {
            // truncate -s 0 by another process, before every line.
            if (c.tamper == Tamper::Truncated && ::truncate(mutexFile.c_str(), 0) != 0) return 3;
            target->logWide(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            (u"line " + u16(std::to_string(i))).c_str(), nullptr, 0, true);
        }
        // A second target of the same file meets the same refusal, and says nothing more.
        auto second = makeTarget(10, u8(target->fileName));
        if (!second->open()) return 4;
        second->logWide(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, u"second",
                        nullptr, 0, true);
        return 0;
    });
    ASSERT_EQ(code, 0) << "exit code, or 128 + signal";

    auto lines = readLines(pathOf(*target));
    EXPECT_EQ(countOf(lines, " | line "), 100u);
    EXPECT_EQ(countOf(lines, " | second"), 1u);
    auto said = textLines(errors);
    if (c.notice[0] == '\0') {
        EXPECT_EQ(lines.size(), 101u);
        EXPECT_TRUE(said.empty()) << said.front();
    } else {
        EXPECT_EQ(countOf(lines, c.notice), 1u);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find(c.notice), std::string::npos) << said[0];
        EXPECT_TRUE(lines.front().find(" | [WARN] | ") != std::string::npos) << lines.front();
    }
    if (c.tamper == Tamper::OpenedForReading) {
        struct stat st {};
        ASSERT_EQ(stat(mutexFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MutexFileTamperedPosix,
    ::testing::Values(
        TamperCase{"Truncated", Tamper::Truncated, ""},
        TamperCase{"OpenedForReading", Tamper::OpenedForReading, "had mode 0644; it was set to 0600"},
        TamperCase{"Link", Tamper::Link, "cannot be used (it is a link); the log folder is locked"},
        TamperCase{"Fifo", Tamper::Fifo, "cannot be used (it is a FIFO); the log folder is locked"},
        TamperCase{"Folder", Tamper::Folder,
                   "cannot be used (it is a folder); the log folder is locked"},
        TamperCase{"GarbageInside", Tamper::GarbageInside, ""}),
    [](const auto& info) { return std::string(info.param.name); });

using MutexFallbackPosix = FileLogTest;

TEST_F(MutexFallbackPosix, TheLockOnTheFolderStillKeepsProcessesApart) {
    auto target = makeTarget(10);
    fs::create_directory(mutexFileOf(temp, target->fileName));
    auto mutex = platform::current().openNamedMutex(target->fileName);
    ASSERT_TRUE(mutex);
    ASSERT_EQ(mutex->wait(2000), platform::NamedMutex::WaitResult::Acquired);
    // Another process, opening the same name, finds it held until it is released.
    const int code = inChild(root / "stderr.txt", [&] {
        auto other = platform::current().openNamedMutex(target->fileName);
        if (!other) return 2;
        if (other->wait(0) != platform::NamedMutex::WaitResult::TimedOut) return 3;
        return 0;
    });
    EXPECT_EQ(code, 0);
    mutex->release();
    const int after = inChild(root / "stderr.txt", [&] {
        auto other = platform::current().openNamedMutex(target->fileName);
        return other && other->wait(2000) == platform::NamedMutex::WaitResult::Acquired ? 0 : 2;
    });
    EXPECT_EQ(after, 0);
}

using LiveFilePosix = FileLogTest;

enum class Swap { Deleted, MovedAsideAndReplaced };

class LiveFileSwappedPosix : public FileLogTest, public ::testing::WithParamInterface<Swap> {};

TEST_P(LiveFileSwappedPosix, TheNextLinesGoToTheFileNowAtThePath) {
    clock.fixedMillis = 1733745600ull * 1000;
    auto target = makeTarget(10);
    ASSERT_TRUE(target->open());
    const fs::path live = pathOf(*target);
    const fs::path aside = temp / "moved.log";
    auto log = [&](const char16_t* text) {
        target->logWide(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, text, nullptr,
                        0, true);
    };
    log(u"before");
    if (GetParam() == Swap::Deleted) {
        fs::remove(live);
    } else {
        fs::rename(live, aside);  // as another process moves an unmarked file aside
        writeBytes(live, kMark);
        chmod(live.c_str(), 0600);
    }
    clock.fixedMillis += 1000;
    log(u"after");
    log(u"later");

    bool marked = false;
    auto lines = readLines(live, &marked);
    EXPECT_TRUE(marked);
    if (GetParam() == Swap::Deleted) {
        // "before" went with the deleted file.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_NE(lines[0].find(" | 1 log line is missing before this one: "), std::string::npos)
            << lines[0];
        lines.erase(lines.begin());
    } else {
        auto moved = readLines(aside);
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_TRUE(moved[0].ends_with(" | before")) << moved[0];
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(" | after")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" | later")) << lines[1];
}

INSTANTIATE_TEST_SUITE_P(Cases, LiveFileSwappedPosix,
                         ::testing::Values(Swap::Deleted, Swap::MovedAsideAndReplaced));

// Each writer once counted only its own bytes, so four of them grew the file to four limits.
TEST_F(LiveFilePosix, FourWritersKeepTheFileNearItsLimit) {
    clock.fixedMillis = 1733745600ull * 1000;  // no time passes: only the bytes count
    const std::string name = uniqueName();
    std::vector<std::unique_ptr<vovo::LogTargetDefault>> writers;
    for (int k = 0; k < 4; ++k) {
        writers.push_back(makeTarget(30, name));  // limit 10 MiB
        ASSERT_TRUE(writers.back()->open());
    }
    const fs::path live = temp / name;
    const fs::path dated = temp / (fs::path(name).stem().string() + " 2024-12-9 12-00-00.log");
    const std::u16string text(4000, u'w');
    const uint64_t limit = 10485760;
    const size_t lines = (limit + limit / 4) / (text.size() * sizeof(char16_t));
    for (size_t i = 0; i < lines; ++i) {
        writers[i % 4]->logWide(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                text.c_str(), nullptr, 0, true);
    }
    ASSERT_TRUE(fs::exists(dated)) << "rolled over once the file, not one writer, had the limit";
    const uint64_t slack = 4 * (vovo::LogTargetDefault::kFileCheckBytes + 2 * 8100);
    EXPECT_LT(fs::file_size(dated), limit + slack);
    EXPECT_LT(fs::file_size(live), limit);
}

TEST_F(LiveFilePosix, AStateFolderOthersMayWriteIsAcceptedWhenOurFoldersPassTheirChecks) {
    const fs::path shared = root / "shared";
    fs::create_directories(shared);
    chmod(shared.c_str(), 0775);  // made under umask 002
    setenv("XDG_STATE_HOME", shared.c_str(), 1);  // restored by the fixture
    vovo::LogTargetDefault target;
    target.setLogLevel(10);
    ASSERT_TRUE(target.initDefaultLogFile());
    ASSERT_TRUE(target.open());
    target.logWide(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, u"kept", nullptr,
                   0, true);
    auto lines = readLines(shared / "Brimwell" / "Orlo" / "Tolvane.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" | kept")) << lines[0];
    target.close();
}

TEST_F(LiveFilePosix, ALogThatIsOffIsSaidOnceOnStderrWithItsReason) {
    chmod((root / "Brimwell" / "Orlo").c_str(), 0777);
    const fs::path errors = root / "stderr.txt";
    const int code = inChild(errors, [] {
        for (int i = 0; i < 3; ++i) {
            vovo::LogTargetDefault target;
            target.setLogLevel(10);
            if (target.initDefaultLogFile()) return 2;
        }
        return 0;
    });
    ASSERT_EQ(code, 0);
    auto said = textLines(errors);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("the log is off: "), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("Orlo may be written by other users"), std::string::npos) << said[0];
}

// The mutex file is made while the disk is full: it must neither kill the host nor keep it
// from starting. A small tmpfs, mounted in a mount namespace of the child's own, is the disk.
TEST_F(LiveFilePosix, AFullDiskKillsNoHostAndNoLineIsWrittenHalf) {
    const fs::path disk = root / "disk";
    fs::create_directory(disk);
    const fs::path errors = root / "stderr.txt";
    const int code = inChild(errors, [&] {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
            return 77;
        }
        if (setenv("XDG_STATE_HOME", disk.c_str(), 1) != 0) return 2;
        fs::create_directories(disk / "Brimwell" / "Orlo");
        chmod((disk / "Brimwell").c_str(), 0700);
        chmod((disk / "Brimwell" / "Orlo").c_str(), 0700);
        // The log was there before the disk filled up; its mutex file was not.
        writeBytes(disk / "Brimwell" / "Orlo" / "Tolvane.log", kMark);
        chmod((disk / "Brimwell" / "Orlo" / "Tolvane.log").c_str(), 0600);
        {
            std::ofstream fill(disk / "fill", std::ios::binary);
            const std::string block(4096, 'f');
            while (fill.write(block.data(), block.size())) {
            }
        }
        vovo::LogTargetDefault target;
        target.setLogLevel(10);
        if (!target.initDefaultLogFile()) return 6;
        if (target.open()) {
            target.logWide(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, u"full",
                           nullptr, 0, true);
        }
        fs::remove(disk / "fill");
        vovo::LogTargetDefault again;
        again.setLogLevel(10);
        if (!again.initDefaultLogFile() || !again.open()) return 3;
        again.logWide(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, u"room again",
                      nullptr, 0, true);
        auto lines = readLines(disk / "Brimwell" / "Orlo" / "Tolvane.log");
        for (const std::string& line : lines) {
            if (line.starts_with("<unterminated>")) return 4;
        }
        return !lines.empty() && lines.back().ends_with(" | room again") ? 0 : 5;
    });
    if (code == 77) GTEST_SKIP() << "no tmpfs can be mounted here (needs root or user namespaces)";
    EXPECT_EQ(code, 0) << "exit code, or 128 + signal";
}

struct ShortCase {
    const char* name;
    std::string bytes;
};

class ShortLiveFilePosix : public FileLogTest, public ::testing::WithParamInterface<ShortCase> {};

// A file shorter than its mark cannot be told marked: it is moved aside, and the new one begins
// with FF FE.
TEST_P(ShortLiveFilePosix, IsMovedAsideAndANewMarkedOneStarted) {
    clock.fixedMillis = 1733745600ull * 1000;
    const fs::path live = root / "Brimwell" / "Orlo" / "Tolvane.log";
    writeBytes(live, GetParam().bytes);
    chmod(live.c_str(), 0600);
    vovo::LogTargetDefault target;
    target.setLogLevel(10);
    ASSERT_TRUE(target.initDefaultLogFile());
    ASSERT_TRUE(target.open());
    target.logWide(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, u"first", nullptr,
                   0, true);
    bool marked = false;
    auto lines = readLines(live, &marked);
    EXPECT_TRUE(marked);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(readBytes(live.parent_path() / "Tolvane 2024-12-9 12-00-00.log"), GetParam().bytes);
    target.close();
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortLiveFilePosix,
                         ::testing::Values(ShortCase{"Empty", ""}, ShortCase{"OneByte", "x"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellix::testing
