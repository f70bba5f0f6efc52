// Level names, the registry, the Logger's guards and defaults, and forwardToLogger.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_log/host_text.h"
#include "logging/forward_to_logger.h"
#include "logging/level_names.h"
#include "logging/log_target_base.h"
#include "logging/log_target_registry.h"
#include "logging/logger.h"
#include "util/string_utils.h"
#include "util/wide_format.h"

namespace pellix::testing {
namespace {

std::string u8(const std::u16string& text) { return StringUtils::AsUtf8(text); }
// A null pointer becomes "<null>" so that a recorded call tells it apart from an empty text. The
// empty fields in the expected rows below therefore also prove that the target received empty
// texts and not null pointers.
std::string u8(const char16_t* text) { return text == nullptr ? "<null>" : u8(std::u16string(text)); }
std::string n8(const char* text) { return text == nullptr ? "<null>" : text; }

// Records each call as "level|ctx1|..|ctx6|message" with the message formatted.
class RecordingTarget : public vovo::LogTargetBase {
public:
    // `opens` is what open() will answer, so a test can play a target whose opening fails.
    explicit RecordingTarget(std::u16string targetName, bool opens = true) : opens_(opens) {
        name = std::move(targetName);
    }
    bool openLogFile(platform::FileHandle&) override { return true; }
    bool open() override {
        ++opened;
        return opens_;
    }
    bool close() override { return true; }
    // The arguments are readable only during the call, so the message is formatted here and stored
    // as text. Here ctx5, ctx6 and the format are narrow while ctx1 to ctx4 are UTF-16; messages
    // beyond 255 bytes are cut.
    bool logNarrow(int level, const char16_t* c1, const char16_t* c2, const char16_t* c3,
                   const char16_t* c4, const char* c5, const char* c6, const char* format,
                   va_list* args, uint64_t timeMs, bool takeMutex) override {
        char message[256];
        vsnprintf(message, sizeof message, format, *args);
        record(level, u8(c1) + "|" + u8(c2) + "|" + u8(c3) + "|" + u8(c4) + "|" + n8(c5) + "|" +
                          n8(c6) + "|" + message,
               timeMs, takeMutex);
        return true;
    }
    // Builds the same row as logNarrow, with everything turned into UTF-8, so one expected list
    // can mix narrow and wide calls.
    bool logWide(int level, const char16_t* c1, const char16_t* c2, const char16_t* c3,
                 const char16_t* c4, const char16_t* c5, const char16_t* c6,
                 const char16_t* format, va_list* args, uint64_t timeMs,
                 bool takeMutex) override {
        char16_t message[256];
        formatWide(message, 256, format, *args);
        record(level, u8(c1) + "|" + u8(c2) + "|" + u8(c3) + "|" + u8(c4) + "|" + u8(c5) + "|" +
                          u8(c6) + "|" + u8(message),
               timeMs, takeMutex);
        return true;
    }
    void writeHeader(int, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                     const vovo::LogHeader*, bool) override {}

    // Filled without a lock, so this target suits tests that log from one thread; CountingTarget
    // serves the others.
    std::vector<std::string> calls;
    // Counts the attempts to open, failed ones included.
    int opened = 0;

private:
    // Both log paths end here, so each recorded call is also checked for a time of 0 and a request
    // to take the mutex, without the tests having to repeat it.
    void record(int level, const std::string& text, uint64_t timeMs, bool takeMutex) {
        EXPECT_EQ(timeMs, 0u);
        EXPECT_TRUE(takeMutex);
        calls.push_back(std::to_string(level) + "|" + text);
    }
    bool opens_;
};

// Stands in for a Logger: turns its own variable arguments into the va_list that dispatchWide
// takes. Level 30 and the contexts "1" to "6" are fixed, and distinct, so a swapped context would
// show in the recorded row.
void dispatch(vovo::LogTargetRegistry& registry, const char16_t* name, const char16_t* format,
              ...) {
    va_list args;
    va_start(args, format);
    registry.dispatchWide(name, 30, u"1", u"2", u"3", u"4", u"5", u"6", format, args);
    va_end(args);
}

// The codes match exactly and are not rounded to a neighbour: 35 lies between INFO and WARN and
// still gives "ALL", as do values below and above the range.
TEST(LevelName, NamesTheSevenCodesAndAllForEveryOtherValue) {
    const std::pair<int, const char*> rows[] = {
        {10, "TRACE"}, {20, "DEBUG"}, {30, "INFO"}, {40, "WARN"}, {50, "ERROR"}, {60, "FATAL"},
        {70, "NONE"},  {0, "ALL"},    {15, "ALL"},  {35, "ALL"},  {80, "ALL"},   {-10, "ALL"}};
    for (const auto& [level, name] : rows) EXPECT_EQ(u8(vovo::levelName(level)), name) << level;
}

// The second addTarget also returns true and calls open() again, but neither the list nor
// registrationCount grows, so a repeated set-up does not double the lines.
TEST(LogTargetRegistry, AddingTheSameTargetTwiceKeepsOneEntryAndOpensItTwice) {
    vovo::LogTargetRegistry registry;
    RecordingTarget target(u"T");
    EXPECT_TRUE(registry.addTarget(&target));
    EXPECT_TRUE(registry.addTarget(&target));
    EXPECT_EQ(target.opened, 2);
    EXPECT_EQ(target.registrationCount, 1);
    EXPECT_EQ(registry.targetsOf(u"T").size(), 1u);
}

TEST(LogTargetRegistry, ATargetThatFailsToOpenIsNotKept) {
    vovo::LogTargetRegistry registry;
    RecordingTarget target(u"T", false);
    EXPECT_FALSE(registry.addTarget(&target));
    EXPECT_FALSE(registry.addTarget(nullptr));
    dispatch(registry, u"T", u"x");
    EXPECT_TRUE(target.calls.empty());
    EXPECT_EQ(target.registrationCount, 0);
}

// Reading a va_list uses it up, so the second target can only format "key=42" too if it gets a
// list that starts at the first argument again.
TEST(LogTargetRegistry, DispatchReachesEveryTargetOfTheNameInOrderWithTheSameMessage) {
    vovo::LogTargetRegistry registry;
    RecordingTarget first(u"T"), second(u"T"), other(u"t");
    registry.addTarget(&first);
    registry.addTarget(&second);
    registry.addTarget(&other);
    dispatch(registry, u"T", u"%s=%d", u"key", 42);
    EXPECT_EQ(first.calls, std::vector<std::string>{"30|1|2|3|4|5|6|key=42"});
    EXPECT_EQ(second.calls, first.calls);
    EXPECT_TRUE(other.calls.empty()) << "names are compared case-sensitively";
    auto targets = registry.targetsOf(u"T");
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0], &first);
}

TEST(LogTargetRegistry, UnknownAndNullNamesAreDropped) {
    vovo::LogTargetRegistry registry;
    RecordingTarget target(u"T");
    registry.addTarget(&target);
    dispatch(registry, nullptr, u"x");
    dispatch(registry, u"U", u"x");
    EXPECT_TRUE(target.calls.empty());
}

// Counts the calls that reach it; any number of threads may log into it at once.
class CountingTarget : public vovo::LogTargetBase {
public:
    explicit CountingTarget(std::u16string targetName) { name = std::move(targetName); }
    bool openLogFile(platform::FileHandle&) override { return true; }
    bool open() override { return true; }
    bool close() override { return true; }
    bool logNarrow(int, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                   const char*, const char*, const char*, va_list*, uint64_t, bool) override {
        return true;
    }
    bool logWide(int, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                 const char16_t*, const char16_t*, const char16_t* format, va_list* args,
                 uint64_t, bool) override {
        // Formatting matters although the text is thrown away: it makes each dispatching thread
        // really read its arguments while targets are being added.
        char16_t message[64];
        formatWide(message, 64, format, *args);
        // Relaxed order is enough because only the total counts, and the test reads it after
        // joining the threads.
        calls.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    void writeHeader(int, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                     const vovo::LogHeader*, bool) override {}

    std::atomic<int> calls{0};
};

// Set-ups add targets while other threads log: at the end every target is filed once under its
// name, in the order its adding thread added it, and a dispatch reaches it.
TEST(ConcurrencyLogTargetRegistry, TargetsAddedWhileOtherThreadsDispatchAreAllFiledInOrder) {
    // Makes 600 targets, of which each third one, 200 in all, is named "U" and the other 400 "T",
    // so both lists grow during the dispatches.
    constexpr int kAdders = 4, kPerAdder = 150, kDispatchers = 4;
    vovo::LogTargetRegistry registry;
    std::vector<std::unique_ptr<CountingTarget>> targets;
    // Leads from a filed pointer back to its creation number, from which the adding thread and its
    // order can be worked out.
    std::map<const vovo::LogTargetBase*, int> index;
    for (int i = 0; i < kAdders * kPerAdder; ++i) {
        targets.push_back(std::make_unique<CountingTarget>(i % 3 == 0 ? u"U" : u"T"));
        index[targets.back().get()] = i;
    }
    // Keeps the dispatchers running until the last adder is done, so that adding overlaps with
    // logging.
    std::atomic<int> addersLeft{kAdders};
    std::vector<std::thread> threads;
    for (int d = 0; d < kDispatchers; ++d) {
        threads.emplace_back([&, d] {
            while (addersLeft.load() > 0) dispatch(registry, d % 2 ? u"T" : u"U", u"%s", u"x");
        });
    }
    for (int a = 0; a < kAdders; ++a) {
        threads.emplace_back([&, a] {
            // Each adder has a slice of its own: adder 1 adds targets 150 to 299, in rising order.
            for (int i = a * kPerAdder; i < (a + 1) * kPerAdder; ++i)
                EXPECT_TRUE(registry.addTarget(targets[i].get()));
            addersLeft.fetch_sub(1);
        });
    }
    for (std::thread& thread : threads) thread.join();

    size_t filed = 0;
    for (const char16_t* name : {u"T", u"U"}) {
        // Holds the last number seen from each adder, as only the order within one adder is fixed;
        // the adders may interleave freely. Starting at -1 lets target 0 pass. For example, 151 /
        // 150 = 1, so target 151 is compared with the last one from adder 1.
        std::vector<int> lastOfAdder(kAdders, -1);
        for (const vovo::LogTargetBase* target : registry.targetsOf(name)) {
            ++filed;
            const int i = index.at(target);
            EXPECT_GT(i, lastOfAdder[i / kPerAdder]) << "filed out of its adder's order";
            lastOfAdder[i / kPerAdder] = i;
        }
    }
    EXPECT_EQ(filed, targets.size());
    for (const auto& target : targets) {
        // The racing dispatches left an unknown count, so only the difference is checked. A target
        // filed twice would rise by 2, a lost one by 0.
        const int before = target->calls.load();
        dispatch(registry, target->name.c_str(), u"last");
        EXPECT_EQ(target->calls.load(), before + 1);
        EXPECT_EQ(target->registrationCount, 1);
    }
}

// A Logger wired to a registry of its own with one recording target under "PellixWrapper".
class LoggerTest : public ::testing::Test {
protected:
    // The registry is replaced before any logging, because a new Logger points to the process-wide
    // instance and would otherwise miss this target. setUp then fills ctx2, which the expected
    // rows contain.
    void SetUp() override {
        registry.addTarget(&target);
        logger.registry = &registry;
        logger.setUp();
    }
    vovo::LogTargetRegistry registry;
    RecordingTarget target{u"PellixWrapper"};
    vovo::Logger logger;
};

// Uses a fresh Logger since the fixture's has already been through setUp: ctx2 is empty after
// construction and filled only by setUp, while the target name is there from the start.
TEST_F(LoggerTest, ConstructionAndSetUpGiveTheTargetNameAndCtx2) {
    vovo::Logger fresh;
    EXPECT_EQ(u8(fresh.targetName), "PellixWrapper");
    EXPECT_EQ(u8(fresh.ctx2), "");
    EXPECT_EQ(fresh.registry, &vovo::LogTargetRegistry::instance());
    EXPECT_TRUE(fresh.setUp());
    EXPECT_EQ(u8(fresh.ctx2), "PellixWrapper");
}

// A row reads level, ctx1 to ctx6, message. ctx4 comes from the member, here "m4", except in the
// Ctx calls, whose own "c4" takes its place. log passes a level without a name, such as 15,
// through unchanged.
TEST_F(LoggerTest, EachOperationPassesItsLevelAndContextTexts) {
    logger.ctx4 = u"m4";
    logger.trace(u"t%d", 1);
    logger.debug("d%d", 2);
    logger.info(u"i");
    logger.warn(u"w5", u"w");
    // The cast chooses the UTF-16 overload, which a bare nullptr would leave open. A null ctx5 is
    // logged as empty here, whereas warnCtx drops the call for it.
    logger.warn(static_cast<const char16_t*>(nullptr), u"null ctx5");
    logger.error("e5", "e%s", "!");
    logger.fatal(u"f5", u"f");
    logger.log(15, u"l5", nullptr, u"level %d", 15);
    logger.traceCtx(u"c4", u"tc");
    logger.infoCtx("c4", "ic");
    logger.warnCtx(u"c4", u"c5", u"wc");
    logger.fatalCtx("c4", "c5", "fc");
    EXPECT_EQ(target.calls, (std::vector<std::string>{
                                "10||PellixWrapper||m4|||t1",
                                "20||PellixWrapper||m4|||d2",
                                "30||PellixWrapper||m4|||i",
                                "40||PellixWrapper||m4|w5||w",
                                "40||PellixWrapper||m4|||null ctx5",
                                "50||PellixWrapper||m4|e5||e!",
                                "60||PellixWrapper||m4|f5||f",
                                "15||PellixWrapper||m4|l5||level 15",
                                "10||PellixWrapper||c4|||tc",
                                "30||PellixWrapper||c4|||ic",
                                "40||PellixWrapper||c4|c5||wc",
                                "60||PellixWrapper||c4|c5||fc",
                            }));
}

// The rows differ in what is missing: a null format drops the call in the plain operations and in
// log, and the Ctx operations also need their context texts.
TEST_F(LoggerTest, NullFormatsAndMissingCtxTextsDropTheCall) {
    logger.trace(static_cast<const char16_t*>(nullptr));
    logger.info(static_cast<const char*>(nullptr));
    logger.log(30, u"a", u"b", static_cast<const char16_t*>(nullptr));
    logger.traceCtx(static_cast<const char16_t*>(nullptr), u"x");
    logger.warnCtx(u"c4", nullptr, u"x");
    logger.errorCtx(static_cast<const char*>(nullptr), "c5", "x");
    EXPECT_TRUE(target.calls.empty());
}

TEST_F(LoggerTest, ANarrowCtx4ThatIsNotUtf8StillLogsWithReplacementCharacters) {
    // The byte FF never occurs in UTF-8, so it becomes U+FFFD, the bytes EF BF BD, and its
    // neighbours survive. The literal is split because "b" is a hex digit and would be read as
    // part of the escape.
    logger.infoCtx("a\xFF" "b", "msg");
    ASSERT_EQ(target.calls.size(), 1u);
    EXPECT_EQ(target.calls[0], "30||PellixWrapper||a\xEF\xBF\xBD" "b|||msg");
}

TEST_F(LoggerTest, ForwardToLoggerPassesContext2AndModuleAndTheCallersArguments) {
    // The host's character type: wchar_t on Windows.
    auto h = [](const char16_t* text) { return hostText(text); };
    // This check needs a process without a Logger, so it comes before setProcessLogger.
    EXPECT_EQ(vovo::forwardToLogger(30, h(u"PellixWrapper"), h(u"PellixInterface"), h(u""),
                                    h(u""), h(u"x")),
              0) << "no Logger yet: nothing, and 0";
    EXPECT_TRUE(target.calls.empty());
    vovo::setProcessLogger(&logger);
    EXPECT_EQ(vovo::forwardToLogger(30, h(u"PellixWrapper"), h(u"PellixInterface"), h(u"c1"),
                                    h(u"c2"), h(u"Is App Running: %s:%s"), h(u"app"),
                                    h(u"true")),
              0);
    // A null module or context is logged as an empty text, but the null format on the next line
    // drops the call, so the list below has two rows for three calls.
    vovo::forwardToLogger(10, nullptr, h(u"cat"), nullptr, nullptr, h(u"nulls"));
    vovo::forwardToLogger(10, h(u"m"), h(u"cat"), nullptr, nullptr, nullptr);
    // The process Logger points into this fixture, which ends with the test, so it is taken back
    // here; later tests would otherwise reach a destroyed object.
    vovo::setProcessLogger(nullptr);
    // In the first row ctx5 is the second context, "c2", and ctx6 the module; the category
    // "PellixInterface" and "c1" do not appear.
    EXPECT_EQ(target.calls, (std::vector<std::string>{
                                "30||PellixWrapper|||c2|PellixWrapper|Is App Running: app:true",
                                "10||PellixWrapper|||||nulls"}));
}

}  // namespace
}  // namespace pellix::testing
