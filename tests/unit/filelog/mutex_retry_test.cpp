// A named mutex that another writer keeps too long: the line is lost, later lines try again
// without waiting 2 s each, and the first line written afterwards says how many were lost.
#include <deque>

#include "filelog_fixture.h"

namespace pellix::testing {
namespace {

using platform::NamedMutex;
using Wait = NamedMutex::WaitResult;

// A mutex that answers each wait from a script (Acquired once the script is used up) and
// records the time-outs it was asked to wait for.
struct ScriptedMutexPlatform : TestPlatform {
    std::deque<Wait> answers;
    std::vector<uint32_t> timeouts;

    struct Mutex : NamedMutex {
        ScriptedMutexPlatform* owner;
        explicit Mutex(ScriptedMutexPlatform* p) : owner(p) {}
        Wait wait(uint32_t timeoutMs) override {
            owner->timeouts.push_back(timeoutMs);
            if (owner->answers.empty()) return Wait::Acquired;
            Wait answer = owner->answers.front();
            owner->answers.pop_front();
            return answer;
        }
        void release() override {}
    };
    std::unique_ptr<NamedMutex> openNamedMutex(const std::u16string&) override {
        return std::make_unique<Mutex>(this);
    }
};

class MutexRetry : public FileLogTest {
protected:
    void log(const char16_t* text) {
        target->logWide(30, u"a", u"b", u"c", u"d", u"e", u"f", text, nullptr, 0, true);
    }
    ScriptedMutexPlatform scripted;
    platform::ScopedPlatform installedScripted{scripted};
    std::unique_ptr<vovo::LogTargetDefault> target;
};

TEST_F(MutexRetry, AfterATimeOutLinesOnlyTryUntilTheDoublingDelayHasPassed) {
    const uint64_t start = 1733745600000ull;
    scripted.fixedMillis = start;
    target = makeTarget(10);
    ASSERT_TRUE(target->open());  // one wait, acquired
    scripted.answers = {Wait::TimedOut, Wait::TimedOut, Wait::TimedOut, Wait::TimedOut};
    log(u"times out");  // waits 2 s; the next 5 s only try
    scripted.fixedMillis = start + 1000;
    log(u"tries only");
    scripted.fixedMillis = start + 6000;
    log(u"waits again and times out");  // the next 10 s only try
    scripted.fixedMillis = start + 15000;
    log(u"tries only again");
    scripted.fixedMillis = start + 17000;
    log(u"written");
    log(u"written too");

    EXPECT_EQ(scripted.timeouts, (std::vector<uint32_t>{2000, 2000, 0, 2000, 0, 2000, 2000}));
    EXPECT_TRUE(target->useMutex);
    auto lines = readLines(pathOf(*target));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].ends_with(
        " | [WARN] | a | b | c | d |  |  | " + std::to_string(scripted.currentThreadId()) +
        " | 4 log lines are missing before this one: the log file was locked too long by "
        "another writer, or could not be written."))
        << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" | written"));
    EXPECT_TRUE(lines[2].ends_with(" | written too"));
}

TEST_F(MutexRetry, ATimeOutAtOpenHoldsTheFirstLinesBackButLosesNothing) {
    scripted.fixedMillis = 1733745600000ull;
    scripted.answers = {Wait::TimedOut, Wait::TimedOut};
    target = makeTarget(10);
    ASSERT_TRUE(target->open());
    log(u"tries only, in vain");
    log(u"written");
    EXPECT_EQ(scripted.timeouts, (std::vector<uint32_t>{2000, 0, 0}));
    auto lines = readLines(pathOf(*target));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" | 1 log line is missing before this one: "), std::string::npos);
    EXPECT_TRUE(lines[1].ends_with(" | written"));
}

TEST_F(MutexRetry, AClockSetBackEndsTheDelay) {
    scripted.fixedMillis = 1733745600000ull;
    target = makeTarget(10);
    ASSERT_TRUE(target->open());
    scripted.answers = {Wait::TimedOut};
    log(u"times out");
    scripted.fixedMillis -= 3600000;
    log(u"waits at once");
    EXPECT_EQ(scripted.timeouts, (std::vector<uint32_t>{2000, 2000, 2000}));
}

}  // namespace
}  // namespace pellix::testing
