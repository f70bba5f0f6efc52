// The exact text of a line, and the file a target opens or creates.
#include <cstdarg>

#include "filelog/sensitive_filter.h"
#include "filelog_fixture.h"

namespace pellix::testing {
namespace {

// Milliseconds, the unit logWide takes; the ull suffix keeps the product in 64 bits, as it is far
// beyond 32.
constexpr uint64_t kDec19At140307 = 1734616987ull * 1000;  // 12/19/24 14:03:07 UTC

// Turns variadic arguments into the va_list pointer that logWide expects. It is a pointer so that
// a caller can also pass null for "no arguments", which a later test does.
bool logFormatted(vovo::LogTargetDefault& target, int level, uint64_t timeMs,
                  const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    // The result is kept in a variable because va_end has to run in this function before it
    // returns.
    bool result = target.logWide(level, u"a", u"b", u"c", u"d", u"e", u"f", format, &args,
                                 timeMs, true);
    va_end(args);
    return result;
}

// The narrow counterpart: the first four texts are wide, the last two and the format are narrow.
// Only the fifth text is a parameter, so that a test can feed it non-ASCII bytes.
bool logNarrowFormatted(vovo::LogTargetDefault& target, const char* ctx5, const char* format,
                        ...) {
    va_list args;
    va_start(args, format);
    bool result = target.logNarrow(30, u"a", u"b", u"c", u"d", ctx5, "f", format, &args,
                                   kDec19At140307 + 42, true);
    va_end(args);
    return result;
}

// Gives each test an open target at level 10 and a fixed thread id, so that whole lines can be
// compared as text.
class LogLineTest : public FileLogTest {
protected:
    void SetUp() override {
        FileLogTest::SetUp();
        clock.fixedThread = 4312;
        target = makeTarget(10);
        // A fatal failure here makes GoogleTest skip the test body, so the tests may use target
        // without a check. TearDown still runs.
        ASSERT_TRUE(target->open());
    }
    // Closed before the folder goes: Windows deletes no open file.
    void TearDown() override {
        target.reset();
        FileLogTest::TearDown();
    }
    // Reads the file again by its path while the target is still open, so a line must have reached
    // the file when the log call returns.
    std::vector<std::string> lines() { return readLines(pathOf(*target)); }

    std::unique_ptr<vovo::LogTargetDefault> target;
};

struct LevelCase {
    int level;
    const char* name;
};

class LevelNameInLine : public LogLineTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelNameInLine, WritesTheTimestampLevelNameTextsThreadAndMessage) {
    ASSERT_TRUE(logFormatted(*target, GetParam().level, kDec19At140307 + 42, u"hello"));
    // The 42 ms are padded to three digits, and the thread id stands between the sixth text and
    // the message.
    EXPECT_EQ(lines(), std::vector<std::string>{std::string("12/19/24 14:03:07:042 | [") +
                                                GetParam().name +
                                                "] | a | b | c | d | e | f | 4312 | hello"});
}

// A number without a name of its own is written as ALL: 35 lies between named levels and 1000
// beyond them.
INSTANTIATE_TEST_SUITE_P(Levels, LevelNameInLine,
                         ::testing::Values(LevelCase{10, "TRACE"}, LevelCase{20, "DEBUG"},
                                           LevelCase{30, "INFO"}, LevelCase{35, "ALL"},
                                           LevelCase{60, "FATAL"}, LevelCase{70, "NONE"},
                                           LevelCase{1000, "ALL"}));

TEST_F(LogLineTest, NullTextsAreEmptyFieldsAndNullArgsKeepPercentSigns) {
    // A null text leaves its field empty but keeps the separators, so the columns stay in place.
    // With null arguments the format is not expanded at all: even %% stays two signs.
    target->logWide(30, nullptr, u"b", nullptr, nullptr, nullptr, nullptr,
                    u"100% of %s and %d%%", nullptr, kDec19At140307 + 7, true);
    EXPECT_EQ(lines(), std::vector<std::string>{
                           "12/19/24 14:03:07:007 | [INFO] |  | b |  |  |  |  | 4312 | "
                           "100% of %s and %d%%"});
}

TEST_F(LogLineTest, FormatsTheArgumentsAndCutsTheMessageAt4094) {
    std::u16string longText(5000, u'x');
    logFormatted(*target, 30, kDec19At140307, u"%s:%d", u"ab", 17);
    logFormatted(*target, 30, kDec19At140307, u"%s", longText.c_str());
    auto written = lines();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], "12/19/24 14:03:07:000 | [INFO] | a | b | c | d | e | f | 4312 | ab:17");
    std::string prefix = "12/19/24 14:03:07:000 | [INFO] | a | b | c | d | e | f | 4312 | ";
    // 5000 characters are cut to 4094. The limit counts the message alone, as the prefix comes on
    // top of it.
    EXPECT_EQ(written[1], prefix + std::string(4094, 'x'));
}

TEST_F(LogLineTest, TimeZeroMeansTheClock) {
    clock.fixedMillis = kDec19At140307 + 999;
    logFormatted(*target, 30, 0, u"now");
    // The first 22 characters are the date (8), a space, the time with milliseconds (12) and a
    // space.
    EXPECT_EQ(lines()[0].substr(0, 22), "12/19/24 14:03:07:999 ");
}

TEST_F(LogLineTest, BelowTheMinimumNothingIsWritten) {
    target->setLogLevel(40);
    // A dropped line still returns true: being below the minimum is no failure.
    EXPECT_TRUE(logFormatted(*target, 30, kDec19At140307, u"dropped"));
    EXPECT_TRUE(logFormatted(*target, 39, kDec19At140307, u"dropped"));
    EXPECT_TRUE(lines().empty());
}

TEST_F(LogLineTest, ATokenReplacesTheMessageAtWarnAndCredentialsAreMaskedInTheMessageOnly) {
    // The format alone holds no token; it appears once %s is filled in, so the check has to run on
    // the finished message. The line changes from level 10 to WARN and keeps its six texts.
    logFormatted(*target, 10, kDec19At140307, u"Bearer %s",
                 u"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln");
    // The tag is found despite its capital P and keeps its spelling. Six letters become four
    // stars, so the mask does not show the length.
    target->logWide(30, u"<password>ctx</password>", nullptr, nullptr, nullptr, nullptr, nullptr,
                    u"<Password>secret</Password>", nullptr, kDec19At140307, true);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "12/19/24 14:03:07:000 | [WARN] | a | b | c | d | e | f | 4312 | "
                           "Found access/device token. Log skipped.",
                           "12/19/24 14:03:07:000 | [INFO] | <password>ctx</password> |  |  |  | "
                           " |  | 4312 | <Password>****</Password>"}));
}

TEST_F(LogLineTest, NarrowCallsConvertTheirTextsFromUtf8) {
    // The first two bytes are a valid é. The last byte, E9, starts a sequence that never
    // continues, so it becomes U+FFFD, which is EF BF BD in the expected text.
    logNarrowFormatted(*target, "\xC3\xA9t\xE9", "%s=%d", "k\xC3\xBC", 5);
    EXPECT_EQ(lines(), std::vector<std::string>{
                           "12/19/24 14:03:07:042 | [INFO] | a | b | c | d | \xC3\xA9t\xEF\xBF\xBD"
                           " | f | 4312 | k\xC3\xBC=5"});
}

// --- the file a target opens

TEST_F(FileLogTest, OpeningCreatesAMarkedFileWhenThereIsNone) {
    auto target = makeTarget();
    ASSERT_TRUE(target->open());
    EXPECT_EQ(readBytes(pathOf(*target)), kMark);
}

TEST_F(FileLogTest, OpeningAMarkedFileAppendsAndWritesNoHeader) {
    auto target = makeTarget();
    // The length 10 is needed because the text contains zero bytes, at which a plain string
    // constructor would stop. It is "old" and a line end in UTF-16, low byte first.
    std::string old = kMark + std::string("o\0l\0d\0\r\0\n\0", 10);
    writeBytes(pathOf(*target), old);
    ASSERT_TRUE(target->open());
    target->logWide(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, u"new", nullptr,
                    0, true);
    auto lines = readLines(pathOf(*target));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "old");
    EXPECT_TRUE(lines[1].ends_with("| new")) << lines[1];
}

TEST_F(FileLogTest, AnUnmarkedFileIsMovedAsideUnlessItsDatedNameIsTaken) {
    clock.fixedMillis = 1733745600ull * 1000;  // 2024-12-9 12:00:00
    auto target = makeTarget();
    auto live = pathOf(*target);
    auto dated = live.parent_path() / (live.stem().string() + " 2024-12-9 12-00-00.log");
    writeBytes(live, "plain");
    ASSERT_TRUE(target->open());
    EXPECT_EQ(readBytes(dated), "plain");
    EXPECT_EQ(readBytes(live), kMark);

    // Same second again: the dated name is taken, so the unmarked file stays and is used.
    target->close();
    // The file is replaced while the target is closed, so the second open meets an unmarked file
    // once more. It gets no mark, and the earlier dated file is not overwritten.
    writeBytes(live, "again");
    ASSERT_TRUE(target->open());
    EXPECT_EQ(readBytes(live), "again");
    EXPECT_EQ(readBytes(dated), "plain");
}

TEST_F(FileLogTest, AFileThatCannotBeOpenedOrCreatedMakesOpenFail) {
    auto target = makeTarget();
    // open creates a missing file but not a missing folder.
    target->filePath = pathText(temp / "missing-folder" / "x.log");
    EXPECT_FALSE(target->open());
}

}  // namespace
}  // namespace pellix::testing
