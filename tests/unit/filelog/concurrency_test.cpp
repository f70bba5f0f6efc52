// Several processes (forked children) and threads writing one file under the named mutex; a
// holder that dies or keeps the mutex too long.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "filelog_fixture.h"

namespace pellix::testing {
namespace {

namespace fs = std::filesystem;

// A pipe used as a one-shot signal between parent and child.
struct Signal {
    int fds[2] = {-1, -1};
    Signal() { EXPECT_EQ(pipe(fds), 0); }
    ~Signal() {
        for (int fd : fds) {
            if (fd >= 0) close(fd);
        }
    }
    void raise() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
    bool await() {
        char c;
        return read(fds[0], &c, 1) == 1;
    }
};

pid_t spawn(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());  // no test framework teardown in the child
    return pid;
}

int exitCodeOf(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::unique_ptr<vovo::LogTargetDefault> targetFor(const fs::path& path, int level) {
    auto target = std::make_unique<vovo::LogTargetDefault>();
    target->fileName = u16(path.filename().string());
    target->setLogLevel(level);
    target->filePath = u16(path.string());
    return target;
}

// Lines written by the children: "child <k> line <i>", whole and well formed.
const std::regex kChildLine(
    R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d:\d{3} \| \[INFO\] \| a \| b \| c \| d \| e \| f \| \d+ \| child (\d+) line (\d+))");

using ConcurrencyFileLog = FileLogTest;

TEST_F(ConcurrencyFileLog, FourProcessesLoseAndInterleaveNoLineAcrossARollOver) {
    constexpr int kChildren = 4;
    constexpr int kLinesEach = 1500;
    const std::string name = uniqueName();
    const fs::path live = temp / name;
    {
        auto creator = targetFor(live, 30);
        ASSERT_TRUE(creator->open());
    }
    Signal ready[kChildren], go[kChildren];
    std::vector<pid_t> children;
    for (int k = 0; k < kChildren; ++k) {
        children.push_back(spawn([&, k] {
            auto target = targetFor(live, 30);
            if (!target->open()) return 2;
            ready[k].raise();
            if (!go[k].await()) return 3;
            // Every line is 1000 s after the open: the second line runs the roll-over check.
            uint64_t base = (platform::current().utcMillis() / 1000 + 1000) * 1000;
            for (int i = 0; i < kLinesEach; ++i) {
                std::u16string text = u"child " + u16(std::to_string(k)) + u" line " +
                                      u16(std::to_string(i));
                target->logWide(30, u"a", u"b", u"c", u"d", u"e", u"f", text.c_str(), nullptr,
                                base + static_cast<uint64_t>(i), true);
            }
            return target->useMutex ? 0 : 4;
        }));
    }
    for (auto& signal : ready) ASSERT_TRUE(signal.await());
    // Grow the file past the 10 MiB limit with whole lines while nobody writes.
    const std::string padding = [] {
        std::string line;
        for (char c : std::string(1000, 'p')) line += std::string{c, '\0'};
        return line + std::string("\r\0\n\0", 4);
    }();
    size_t paddingLines = 10485760 / padding.size() + 1;
    {
        std::ofstream out(live, std::ios::binary | std::ios::app);
        for (size_t i = 0; i < paddingLines; ++i) out << padding;
    }
    for (auto& signal : go) signal.raise();
    for (pid_t child : children) EXPECT_EQ(exitCodeOf(child), 0);

    std::vector<fs::path> dated;
    for (const auto& entry : fs::directory_iterator(temp)) {
        std::string file = entry.path().filename().string();
        if (file != name && file.starts_with(fs::path(name).stem().string() + " ")) {
            dated.push_back(entry.path());
        }
    }
    ASSERT_EQ(dated.size(), 1u) << "exactly one roll-over";

    std::map<std::pair<int, int>, int> seen;
    size_t paddingSeen = 0, headerLines = 0, other = 0;
    for (const fs::path& file : {dated[0], live}) {
        bool marked = false;
        for (const std::string& line : readLines(file, &marked)) {
            std::smatch match;
            if (std::regex_match(line, match, kChildLine)) {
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
    EXPECT_EQ(headerLines, 7u) << "one header block, from the process that rolled over";
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(seen.size(), static_cast<size_t>(kChildren * kLinesEach));
    for (const auto& [key, count] : seen) {
        EXPECT_EQ(count, 1) << "child " << key.first << " line " << key.second;
    }
}

TEST_F(ConcurrencyFileLog, ThreadsOfOneProcessWriteWholeLines) {
    auto target = makeTarget(10);
    ASSERT_TRUE(target->open());
    constexpr int kThreads = 4, kLinesEach = 500;
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
        threads.emplace_back([&, k] {
            for (int i = 0; i < kLinesEach; ++i) {
                std::u16string text = u"child " + u16(std::to_string(k)) + u" line " +
                                      u16(std::to_string(i));
                target->logWide(30, u"a", u"b", u"c", u"d", u"e", u"f", text.c_str(), nullptr, 0,
                                true);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::map<std::pair<int, int>, int> seen;
    for (const std::string& line : readLines(pathOf(*target))) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, kChildLine)) << line;
        ++seen[{std::stoi(match[1]), std::stoi(match[2])}];
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLinesEach));
}

class KilledHolder : public FileLogTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KilledHolder, LeavesTheMutexToTheNextWriter) {
    const bool killWhileWaiting = GetParam();
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer takes a mutex that timedlock returns abandoned for one not held.
    if (killWhileWaiting) GTEST_SKIP() << "abandoned during timedlock confuses the sanitizer";
#endif
    auto target = makeTarget(10);
    ASSERT_TRUE(target->open());
    Signal holding;
    std::u16string mutexName = target->fileName;
    pid_t holder = spawn([&] {
        auto mutex = platform::current().openNamedMutex(mutexName);
        if (!mutex || mutex->wait(2000) != platform::NamedMutex::WaitResult::Acquired) return 2;
        holding.raise();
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
        kill(holder, SIGKILL);
        writer.join();
    } else {
        kill(holder, SIGKILL);
        ASSERT_EQ(exitCodeOf(holder), 128 + SIGKILL);
        writeOne();
    }
    if (killWhileWaiting) {
        EXPECT_EQ(exitCodeOf(holder), 128 + SIGKILL);
    }
    EXPECT_TRUE(target->useMutex);
    auto lines = readLines(pathOf(*target));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" | after the kill"));
}

INSTANTIATE_TEST_SUITE_P(Concurrency, KilledHolder, ::testing::Bool(),
                         [](const auto& info) {
                             return std::string(info.param ? "WhileTheWriterWaits"
                                                           : "BeforeTheWriterWaits");
                         });

TEST_F(ConcurrencyFileLog, AHolderBeyond2000MsSilencesTheWaitingTargetForGood) {
    auto target = makeTarget(10);
    ASSERT_TRUE(target->open());
    Signal holding, letGo;
    std::u16string mutexName = target->fileName;
    pid_t holder = spawn([&] {
        auto mutex = platform::current().openNamedMutex(mutexName);
        if (!mutex || mutex->wait(2000) != platform::NamedMutex::WaitResult::Acquired) return 2;
        holding.raise();
        letGo.await();
        mutex->release();
        return 0;
    });
    ASSERT_TRUE(holding.await());
    target->logWide(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, u"waits 2000 ms",
                    nullptr, 0, true);
    EXPECT_FALSE(target->useMutex);
    letGo.raise();
    EXPECT_EQ(exitCodeOf(holder), 0);
    target->logWide(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, u"mutex free now",
                    nullptr, 0, true);
    EXPECT_TRUE(readLines(pathOf(*target)).empty());

    // The mutex itself is free again: another target of the same name writes.
    auto other = makeTarget(10, u8(target->fileName));
    other->filePath = target->filePath;
    ASSERT_TRUE(other->open());
    other->logWide(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, u"other", nullptr, 0,
                   true);
    EXPECT_EQ(readLines(pathOf(*target)).size(), 1u);
}

}  // namespace
}  // namespace pellix::testing
