// Threads of one process writing one file. Several processes: posix/concurrency_test.cpp here,
// tests/windows for Windows processes.
#include <map>
#include <thread>

#include "child_lines.h"
#include "filelog_fixture.h"

namespace pellix::testing {
namespace {

using ConcurrencyFileLog = FileLogTest;

TEST_F(ConcurrencyFileLog, ThreadsOfOneProcessWriteWholeLines) {
    auto target = makeTarget(10);
    ASSERT_TRUE(target->open());
    constexpr int kThreads = 4, kLinesEach = 500;
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
        // k is copied because the loop changes it while threads run; the target is captured by
        // reference, which holds because the threads are joined below.
        threads.emplace_back([&, k] {
            for (int i = 0; i < kLinesEach; ++i) {
                target->logWide(30, u"a", u"b", u"c", u"d", u"e", u"f", childLine(k, i).c_str(),
                                nullptr, 0, true);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::map<std::pair<int, int>, int> seen;
    for (const std::string& line : readLines(pathOf(*target))) {
        std::smatch match;
        // regex_match must cover the entire line, so text from two threads mixed into one line
        // fails here.
        ASSERT_TRUE(std::regex_match(line, match, childLinePattern())) << line;
        ++seen[{std::stoi(match[1]), std::stoi(match[2])}];
    }
    // Keys are (child, line) pairs, so 4 threads with 500 lines each must leave 2000 distinct
    // ones; a lost line lowers the number.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLinesEach));
}

}  // namespace
}  // namespace pellix::testing
