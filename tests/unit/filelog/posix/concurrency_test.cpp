// Several processes (forked children) writing one file under the named mutex, or starting
// together; a holder that dies or keeps the mutex too long; a disk that is full.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "unit/filelog/child_lines.h"
#include "unit/filelog/child_exit.h"
#include "unit/filelog/filelog_fixture.h"

namespace pellix::testing {
namespace {

namespace fs = std::filesystem;

// Runs body in a forked child and makes its return value the exit code. The child works on a copy
// of the parent's memory, so a failed expectation in it would not reach the parent's test result;
// the bodies report trouble through different exit codes instead.
pid_t spawn(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());  // no test framework teardown in the child
    return pid;
}

std::unique_ptr<vovo::LogTargetDefault> targetFor(const fs::path& path, int level) {
    auto target = std::make_unique<vovo::LogTargetDefault>();
    // The name is set before the level because setLogLevel looks for marker files by that name. It
    // also names the mutex, so targets with the same file name in different processes exclude each
    // other.
    target->fileName = u16(path.filename().string());
    target->setLogLevel(level);
    target->filePath = u16(path.string());
    return target;
}

using ConcurrencyFileLogPosix = FileLogTest;

TEST_F(ConcurrencyFileLogPosix, FourProcessesLoseAndInterleaveNoLineAcrossARollOver) {
    constexpr int kChildren = 4;
    constexpr int kLinesEach = 1500;
    const std::string name = uniqueName();
    const fs::path live = temp / name;
    {
        // Creates the marked file and closes it before any child is forked, so this test is about
        // writing and not about a race to create the file.
        auto creator = targetFor(live, 30);
        ASSERT_TRUE(creator->open());
    }
    // Made before the forks so that parent and children share them. Each child has its own pair,
    // so one child cannot use up a signal meant for another.
    Signal ready[kChildren], go[kChildren];
    std::vector<pid_t> children;
    for (int k = 0; k < kChildren; ++k) {
        children.push_back(spawn([&, k] {
            // Opened inside the child, so that each process has its own target instead of one
            // inherited from the parent.
            auto target = targetFor(live, 30);
            if (!target->open()) return 2;
            ready[k].raise();
            if (!go[k].await()) return 3;
            // Every line is 1000 s after the open: the second line runs the roll-over check.
            uint64_t base = (platform::current().utcMillis() / 1000 + 1000) * 1000;
            for (int i = 0; i < kLinesEach; ++i) {
                // The time is passed explicitly, so a line's time does not depend on how fast the
                // child runs.
                target->logWide(30, u"a", u"b", u"c", u"d", u"e", u"f", childLine(k, i).c_str(),
                                nullptr, base + static_cast<uint64_t>(i), true);
            }
            return target->useMutex ? 0 : 4;
        }));
    }
    // All children have the file open before it grows, so none of them can meet the oversized file
    // at its open.
    for (auto& signal : ready) ASSERT_TRUE(signal.await());
    // Grow the file past the 10 MiB limit with whole lines while nobody writes.
    const std::string padding = [] {
        std::string line;
        // Each character gets a zero high byte, as in the log's own UTF-16 text. With the line end
        // a padding line has 2004 bytes.
        for (char c : std::string(1000, 'p')) line += std::string{c, '\0'};
        return line + std::string("\r\0\n\0", 4);
    }();
    // 10485760 / 2004 is 5232, and one more makes 5233 lines or 10486932 bytes, just past the
    // limit.
    size_t paddingLines = 10485760 / padding.size() + 1;
    {
        // Appending keeps the mark at the start. The block closes the stream, so everything is in
        // the file before the children are let go.
        std::ofstream out(live, std::ios::binary | std::ios::app);
        for (size_t i = 0; i < paddingLines; ++i) out << padding;
    }
    for (auto& signal : go) signal.raise();
    for (pid_t child : children) EXPECT_EQ(exitCodeOf(child), 0);

    std::vector<fs::path> dated;
    for (const auto& entry : fs::directory_iterator(temp)) {
        std::string file = entry.path().filename().string();
        // A dated name is the live file's base name followed by a space, which leaves out other
        // files in the folder.
        if (file != name && file.starts_with(fs::path(name).stem().string() + " ")) {
            dated.push_back(entry.path());
        }
    }
    // All four children are due to check the size, but after the first roll-over the others must
    // see the emptied file and leave it alone.
    ASSERT_EQ(dated.size(), 1u) << "exactly one roll-over";

    // Counts each pair of child and line number: the map's size reveals lost lines, a count above
    // 1 reveals doubled ones.
    std::map<std::pair<int, int>, int> seen;
    size_t paddingSeen = 0, headerLines = 0, other = 0;
    // Lines written before the roll-over are in the dated file, later ones in the live file, so
    // only both together give the full count.
    for (const fs::path& file : {dated[0], live}) {
        bool marked = false;
        for (const std::string& line : readLines(file, &marked)) {
            std::smatch match;
            if (std::regex_match(line, match, childLinePattern())) {
                ++seen[{std::stoi(match[1]), std::stoi(match[2])}];
            } else if (line == std::string(1000, 'p')) {
                ++paddingSeen;
            } else if (line.find(" | [INFO] | a | b | c | d |  |  | ") != std::string::npos) {
                ++headerLines;
            } else {
                ++other;
                ADD_FAILURE() << "broken line in " << file << ": " << line.substr(0, 200);
            }
        }
        EXPECT_TRUE(marked) << file;
    }
    EXPECT_EQ(paddingSeen, paddingLines);
    // Two lines of stars and six labelled entries; there is no product version here.
    EXPECT_EQ(headerLines, 8u) << "one header block, from the process that rolled over";
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(seen.size(), static_cast<size_t>(kChildren * kLinesEach));
    for (const auto& [key, count] : seen) {
        EXPECT_EQ(count, 1) << "child " << key.first << " line " << key.second;
    }
}

class KilledHolderPosix : public FileLogTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KilledHolderPosix, LeavesTheMutexToTheNextWriter) {
    const bool killWhileWaiting = GetParam();
    auto target = makeTarget(10);
    ASSERT_TRUE(target->open());
    Signal holding;
    // The target's file name is the mutex name, so the child below takes the very mutex that the
    // target uses.
    std::u16string mutexName = target->fileName;
    pid_t holder = spawn([&] {
        auto mutex = platform::current().openNamedMutex(mutexName);
        if (!mutex || mutex->wait(2000) != platform::NamedMutex::WaitResult::Acquired) return 2;
        holding.raise();
        // Keeps the mutex until the process is killed; there is no release on this path.
        pause();
        return 0;
    });
    ASSERT_TRUE(holding.await());
    auto writeOne = [&] {
        target->logWide(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        u"after the kill", nullptr, 0, true);
    };
    if (killWhileWaiting) {
        std::thread writer(writeOne);
        usleep(300000);  // the writer is waiting for the mutex by now
        // SIGKILL cannot be caught, so the holder gets no chance to release the mutex. It comes
        // after 300 ms, well within the writer's wait of 2000 ms.
        kill(holder, SIGKILL);
        writer.join();
    } else {
        kill(holder, SIGKILL);
        // Waits until the holder is really gone, so the writer starts with an abandoned mutex. The
        // expected code is 128 + 9 = 137.
        ASSERT_EQ(exitCodeOf(holder), 128 + SIGKILL);
        writeOne();
    }
    if (killWhileWaiting) {
        // Here the child is collected only after the line was written, so its death alone must
        // have freed the mutex.
        EXPECT_EQ(exitCodeOf(holder), 128 + SIGKILL);
    }
    EXPECT_TRUE(target->useMutex);
    auto lines = readLines(pathOf(*target));
    // A single line also means that there is no notice of missing lines: taking over from a dead
    // holder costs nothing.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" | after the kill"));
}

INSTANTIATE_TEST_SUITE_P(Concurrency, KilledHolderPosix, ::testing::Bool(),
                         [](const auto& info) {
                             return std::string(info.param ? "WhileTheWriterWaits"
                                                           : "BeforeTheWriterWaits");
                         });

TEST_F(ConcurrencyFileLogPosix, AfterAHolderBeyond2000MsTheTargetWritesAgainAndCountsTheLoss) {
    auto target = makeTarget(10);
    ASSERT_TRUE(target->open());
    Signal holding, letGo;
    std::u16string mutexName = target->fileName;
    pid_t holder = spawn([&] {
        auto mutex = platform::current().openNamedMutex(mutexName);
        if (!mutex || mutex->wait(2000) != platform::NamedMutex::WaitResult::Acquired) return 2;
        holding.raise();
        // Keeps the mutex until the parent has seen both lines fail, however long that takes.
        letGo.await();
        mutex->release();
        return 0;
    });
    ASSERT_TRUE(holding.await());
    auto log = [&](const char16_t* text) {
        target->logWide(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, text, nullptr,
                        0, true);
    };
    // Uses up the full 2000 ms. The next line falls into the delay that follows a time-out, so it
    // tries once without waiting.
    log(u"waits 2000 ms in vain");
    log(u"only tries, in vain");
    EXPECT_TRUE(readLines(pathOf(*target)).empty());
    letGo.raise();
    // The holder must have ended before the next line: still within the delay, that line makes one
    // try and would be lost if the mutex were not free yet.
    EXPECT_EQ(exitCodeOf(holder), 0);
    log(u"mutex free now");

    auto lines = readLines(pathOf(*target));
    // The notice and the line itself. The notice counts both lost lines and is written first,
    // where the gap is.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" | [WARN] | "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" | 2 log lines are missing before this one: "), std::string::npos)
        << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" | mutex free now")) << lines[1];
}

// Each child starts as initializePellix does: the start-up check of the live file, then open.
// A file that a peer is creating must never look unmarked and be moved aside.
TEST_F(ConcurrencyFileLogPosix, ProcessesStartingTogetherShareOneMarkedLiveFile) {
    // A race may stay hidden in a single start, so it is repeated 20 times with 12 processes.
    constexpr int kChildren = 12, kLinesEach = 20, kRounds = 20;
    const fs::path folder = root / "Brimwell" / "Orlo";
    for (int round = 0; round < kRounds; ++round) {
        Signal go;
        std::vector<pid_t> children;
        for (int k = 0; k < kChildren; ++k) {
            children.push_back(spawn([&, k] {
                // A read sees the end of the pipe only when no process holds its write end.
                // Without this close, the child's own inherited copy would keep it, and all the
                // others, waiting.
                close(go.fds[1]);
                go.fds[1] = -1;
                char c;
                // No byte is ever sent, so a result other than 0 is an error and not a start
                // signal.
                if (read(go.fds[0], &c, 1) != 0) return 3;  // all start when the pipe closes
                vovo::LogTargetDefault target;
                target.setLogLevel(10);
                if (!target.initDefaultLogFile() || !target.open()) return 2;
                for (int i = 0; i < kLinesEach; ++i) {
                    target.logWide(30, u"a", u"b", u"c", u"d", u"e", u"f",
                                   childLine(k, i).c_str(), nullptr, 0, true);
                }
                return 0;
            }));
        }
        // The parent's copy is the last one to close once the children have closed theirs, and
        // that releases them together.
        close(go.fds[1]);
        go.fds[1] = -1;
        for (pid_t child : children) EXPECT_EQ(exitCodeOf(child), 0);

        std::vector<std::string> others;
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::string name = entry.path().filename().string();
            // The mutex keeps a file of its own beside the log; any other name means that a live
            // file was moved aside.
            if (name != "Tolvane.log" && name != ".Tolvane.log.mutex") others.push_back(name);
        }
        // The message is built only on failure, so front() is not called on an empty list.
        EXPECT_TRUE(others.empty()) << "round " << round << ": " << others.front();
        bool marked = false;
        std::set<std::pair<int, int>> seen;
        for (const std::string& line : readLines(folder / "Tolvane.log", &marked)) {
            std::smatch match;
            // Lines from children are the only ones allowed, so a header or a notice of missing
            // lines fails the test too.
            ASSERT_TRUE(std::regex_match(line, match, childLinePattern())) << line;
            seen.insert({std::stoi(match[1]), std::stoi(match[2])});
        }
        EXPECT_TRUE(marked) << "round " << round;
        // 12 children with 20 lines each make 240 different pairs.
        EXPECT_EQ(seen.size(), static_cast<size_t>(kChildren * kLinesEach)) << "round " << round;
        if (::testing::Test::HasFailure()) break;
        for (const std::string& name : others) fs::remove(folder / name);
        // Without a live file the next round has to create it again, which is the moment under
        // test.
        fs::remove(folder / "Tolvane.log");
    }
}

// A full disk, made with the file size limit of a child process: the line that does not fit
// leaves nothing behind, and the next line written says that one was lost.
TEST_F(ConcurrencyFileLogPosix, ALineThatDoesNotFitIsUndoneAndCountedAsLost) {
    auto target = makeTarget(10);
    ASSERT_TRUE(target->open());
    const fs::path live = pathOf(*target);
    // The file size limit and the ignored signal apply to a whole process, so they are set in a
    // child and leave the test program alone.
    pid_t child = spawn([&] {
        auto log = [&](const std::u16string& text) {
            target->logWide(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            text.c_str(), nullptr, 0, true);
        };
        log(u"fits");
        const uint64_t size = fs::file_size(live);
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with an error that the target can handle.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        rlimit full = limit;
        // 40 bytes are 20 UTF-16 characters, less than the time at the start of a line, so the
        // line cannot fit but part of it could. Only the soft limit is lowered, so the child may
        // raise it again.
        full.rlim_cur = size + 40;
        if (setrlimit(RLIMIT_FSIZE, &full) != 0) return 2;
        log(std::u16string(200, u'x'));
        if (fs::file_size(live) != size) return 3;  // cut back to where the line began
        // Lifts the limit before the next line, so that both the notice and the line have room.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 4;
        log(u"after");
        return 0;
    });
    ASSERT_EQ(exitCodeOf(child), 0);
    auto lines = readLines(live);
    // The line that fits, the notice and the line after it; no piece of the failed line is left
    // between them.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].ends_with(" | fits")) << lines[0];
    EXPECT_NE(lines[1].find(" | 1 log line is missing before this one: "), std::string::npos)
        << lines[1];
    EXPECT_TRUE(lines[2].ends_with(" | after")) << lines[2];
}

}  // namespace
}  // namespace pellix::testing
