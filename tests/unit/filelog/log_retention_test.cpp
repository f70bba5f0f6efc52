// Level markers, roll-over by size, the header after a roll-over, and pruning by date.
#include <filesystem>
#include <set>

#include "filelog/log_paths.h"
#include "filelog_fixture.h"
#include "pellix/pellix_wrapper.h"

namespace pellix::testing {
namespace {

namespace fs = std::filesystem;

// The bytes already in the file stay, so a marked file keeps its mark; the added part reads as
// zeros.
void growTo(const fs::path& path, uint64_t size) {
    fs::resize_file(path, size);  // sparse: only the size matters to the check
}

// --- level markers

struct MarkerCase {
    // Names of empty files put into the temp folder; for the level their presence is enough.
    std::vector<std::string> markers;
    // The level passed to setLogLevel; expected is what minLevel holds afterwards.
    int requested;
    int expected;
};

class LevelMarkers : public FileLogTest, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(LevelMarkers, LowerTheRequestedLevel) {
    // The markers must exist before setLogLevel runs, since that call looks for them.
    for (const std::string& marker : GetParam().markers) writeBytes(temp / marker, "");
    vovo::LogTargetDefault target;  // file name still VOVO.log
    target.setLogLevel(GetParam().requested);
    EXPECT_EQ(target.minLevel, GetParam().expected);
}

// The result is the lower of the requested level and the marker's, 10 for trace and 20 for debug:
// a debug marker turns 40 into 20 but leaves 15 and 10 alone. Tolvane.trace has no effect because
// the target's file name is still VOVO.log, while the tov markers work under that name too.
INSTANTIATE_TEST_SUITE_P(
    Files, LevelMarkers,
    ::testing::Values(MarkerCase{{}, 30, 30}, MarkerCase{{"VOVO.trace"}, 30, 10},
                      MarkerCase{{"VOVO.debug"}, 30, 20}, MarkerCase{{"VOVO.debug"}, 10, 10},
                      MarkerCase{{"tov.trace"}, 50, 10}, MarkerCase{{"tov.debug"}, 15, 15},
                      MarkerCase{{"tov.debug"}, 40, 20},
                      // The first marker found decides: the debug marker stops the search.
                      MarkerCase{{"VOVO.debug", "tov.trace"}, 30, 20},
                      MarkerCase{{"Tolvane.trace"}, 30, 30}));

// --- roll-over at the size limit

struct LimitCase {
    int level;
    uint64_t limit;
};

class RollOverLimit : public FileLogTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(RollOverLimit, HappensAtExactlyTheLimitAndNotOneByteBelow) {
    clock.fixedMillis = 1733745600ull * 1000;  // 2024-12-9 12:00:00
    auto target = makeTarget(GetParam().level);
    // The limit depends on the level, so a level lowered by a stray marker file would make the
    // sizes below meaningless.
    ASSERT_EQ(target->minLevel, GetParam().level);
    ASSERT_TRUE(target->open());
    fs::path live = pathOf(*target);
    fs::path dated = live.parent_path() / (live.stem().string() + " 2024-12-9 12-00-00.log");

    growTo(live, GetParam().limit - 1);
    // True means that nothing failed, not that a roll-over took place; the file size and the
    // absent dated file show that.
    EXPECT_TRUE(target->rollOverIfNeeded());
    EXPECT_EQ(fs::file_size(live), GetParam().limit - 1);
    EXPECT_FALSE(fs::exists(dated));
    EXPECT_FALSE(target->headerPending);

    growTo(live, GetParam().limit);
    EXPECT_TRUE(target->rollOverIfNeeded());
    EXPECT_EQ(fs::file_size(dated), GetParam().limit);
    EXPECT_EQ(readBytes(live), kMark);  // emptied and marked at once
    // The roll-over itself writes no header. It only sets this flag, and the next logged line
    // brings the header with it.
    EXPECT_TRUE(target->headerPending);
}

// The limits are 50, 20 and 10 MiB. Level 15 lies between trace and debug but gets the 10 MiB of
// level 30, so the larger limits belong to exactly 10 and 20.
INSTANTIATE_TEST_SUITE_P(Levels, RollOverLimit,
                         ::testing::Values(LimitCase{10, 52428800}, LimitCase{20, 20971520},
                                           LimitCase{30, 10485760}, LimitCase{15, 10485760}));

TEST_F(FileLogTest, ARollOverOntoALongerDatedFileLeavesAnExactCopy) {
    clock.fixedMillis = 1733745600ull * 1000;  // 2024-12-9 12:00:00
    auto target = makeTarget(30);
    ASSERT_TRUE(target->open());
    fs::path live = pathOf(*target);
    fs::path dated = live.parent_path() / (live.stem().string() + " 2024-12-9 12-00-00.log");
    // The dated file exists already and is 5000 bytes longer than the live one. Copying over it
    // without cutting it first would leave those 5000 bytes at the end. Unlike the move at open, a
    // roll-over does replace a dated file of the same second.
    writeBytes(dated, std::string(10485760 + 5000, 's'));
    growTo(live, 10485760);
    ASSERT_TRUE(target->rollOverIfNeeded());
    EXPECT_EQ(fs::file_size(dated), 10485760u) << "no stale tail";
    // The old content was all 's', so finding the mark shows that the start was replaced as well.
    EXPECT_EQ(readBytes(dated).substr(0, 2), kMark);
}

// Between two checks 900 s apart a fast writer could otherwise grow the file without bound.
TEST_F(FileLogTest, WritingMoreThanTheLimitChecksTheSizeWithinTheSameSecond) {
    // The clock stands still during the whole test, so a check that depends on elapsed time cannot
    // be what triggers the roll-over.
    clock.fixedMillis = 1733745600ull * 1000;
    auto target = makeTarget(30);  // limit 10 MiB
    ASSERT_TRUE(target->open());
    fs::path live = pathOf(*target);
    fs::path dated = live.parent_path() / (live.stem().string() + " 2024-12-9 12-00-00.log");
    const std::u16string text(4000, u'b');
    // 4000 characters are 8000 bytes, and 10485760 / 8000 is 1310, so 1312 lines are written.
    // Their messages alone make 10496000 bytes, which passes the limit even without the line
    // prefixes.
    const size_t lines = 10485760 / (text.size() * sizeof(char16_t)) + 2;
    for (size_t i = 0; i < lines; ++i) {
        target->logWide(30, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, text.c_str(),
                        nullptr, 0, true);
    }
    ASSERT_TRUE(fs::exists(dated)) << "rolled over without 900 s passing";
    // The dated file holds at least the limit, so the roll-over did not come early; a live file
    // below the limit shows that it was emptied.
    EXPECT_GE(fs::file_size(dated), 10485760u);
    EXPECT_LT(fs::file_size(live), 10485760u);
}

TEST_F(FileLogTest, AfterARollOverTheHeaderLinesComeFirstInOrder) {
    // Supplies fixed product and system facts so that the header can be compared line by line.
    struct WithProduct : TestPlatform {
        bool productFileVersion(std::u16string& version) override {
            // Returning true with a version is what adds the "Orlo Version: " line; a later test
            // shows the header without it.
            version = u"1.2.3.4";
            return true;
        }
        platform::OsFacts osFacts() override {
            platform::OsFacts facts;
            facts.windows = true;
            facts.major = 6;
            facts.minor = 1;
            facts.servicePack = 1;
            facts.bitness = u"64";
            facts.build = u"7601";
            return facts;
        }
        std::u16string languagePreference() override { return u"de_CH"; }
    } product;
    product.fixedMillis = 1733745600ull * 1000;
    // This must come before makeTarget: a target fills its header entries when it is constructed,
    // so a platform installed later would come too late for them.
    platform::ScopedPlatform installedProduct(product);

    auto target = makeTarget(30);
    ASSERT_TRUE(target->open());
    fs::path live = pathOf(*target);
    auto log = [&](const char16_t* text, uint64_t timeMs) {
        target->logWide(40, u"a", u"b", u"c", u"d", u"e", u"f", text, nullptr, timeMs, true);
    };
    log(u"before", product.fixedMillis);
    // The line "before" ends up in the dated file together with the zeros added here, so the live
    // file starts with the header.
    growTo(live, 10485760);
    log(u"triggers", product.fixedMillis + 1000);  // the size is looked at before the line

    auto lines = readLines(live);
    // The entries come in the character order of their labels, where "OS" is before "Orlo" because
    // a capital S is less than a small r. The system version is major, minor and service pack:
    // 6.1.1.
    std::vector<std::string> expected = {std::string(78, '*'),
                                         "Bit: 64",
                                         "OS Build Version: 7601",
                                         "OS Locale: de_CH",
                                         "OS Name: Windows 7",
                                         "OS Version: 6.1.1",
                                         "Orlo Version: 1.2.3.4",
                                         "PellixWrapper Version: " PELLIX_WRAPPER_VERSION,
                                         std::string(78, '*'),
                                         "triggers"};
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // Only the end is compared, as the start of a line holds the time, the level and the
        // thread.
        EXPECT_TRUE(lines[i].ends_with(" | " + expected[i])) << lines[i];
    }
    // Header lines are INFO lines with the call's first four texts and no fifth and sixth.
    EXPECT_NE(lines[0].find(" | [INFO] | a | b | c | d |  |  | "), std::string::npos) << lines[0];
    // The line that caused the roll-over keeps its own level and all six texts.
    EXPECT_NE(lines.back().find(" | [WARN] | a | b | c | d | e | f | "), std::string::npos);
}

TEST_F(FileLogTest, AHeaderAboveTheMinimumLevelIsDroppedButNoLongerPending) {
    auto target = makeTarget(40);
    ASSERT_TRUE(target->open());
    // Set by hand to get a pending header without a roll-over. The header lines are INFO (30) and
    // the minimum is 40, so none of them is written, yet the flag is cleared and the header is not
    // tried again with later lines.
    target->headerPending = true;
    target->logWide(40, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, u"only", nullptr,
                    0, true);
    EXPECT_FALSE(target->headerPending);
    auto lines = readLines(pathOf(*target));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" | only"));
}

TEST_F(FileLogTest, WithoutTheProductTheHeaderHasTheLibraryVersionAndTheSystem) {
    // The target is neither opened nor given a path: the header entries are there after
    // construction.
    vovo::LogTargetDefault target;
    std::set<std::string> labels;
    for (const auto& [label, value] : target.header.entries) labels.insert(u8(label));
    EXPECT_EQ(labels, (std::set<std::string>{"Bit: ", "OS Build Version: ", "OS Locale: ",
                                             "OS Name: ", "OS Version: ", "PellixWrapper Version: "}));
}

// --- pruning

struct PruneCase {
    const char* name;
    uint64_t nowSeconds;
    std::vector<std::string> files;
    // The complete content expected in the folder afterwards, including files that pruning must
    // not touch.
    std::set<std::string> survivors;
};

class Pruning : public FileLogTest, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(Pruning, KeepsTheThreeGreatestOfTodayAndYesterday) {
    clock.fixedMillis = GetParam().nowSeconds * 1000;
    fs::path folder = temp / "Brimwell" / "Orlo";
    fs::create_directories(folder);
    for (const std::string& file : GetParam().files) writeBytes(folder / file, "x");
    vovo::LogTargetDefault target;
    // Pruning takes the folder and the base name from filePath, so the target need not be open.
    target.filePath = pathText(folder / "Tolvane.log");
    target.pruneOldLogs();

    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) {
        left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, GetParam().survivors);
}

// Names are ranked as text, not by date. The live file takes one of the three places, since '.'
// sorts after the space in a dated name. In the first case that leaves room for 11-00 and 10-00,
// and the .bak file goes. "2024-12-9" ranks above "2024-12-10" because '9' is greater than '1',
// and for the same reason both files of 2024-9-30 outlive those of 2024-10-1. Names starting with
// a small t or with Other are left alone.
INSTANTIATE_TEST_SUITE_P(
    Folders, Pruning,
    ::testing::Values(
        PruneCase{"FourOfTodayOneOfYesterdayOneOlderAndABak",
                  1733745600,  // 2024-12-9
                  {"Tolvane.log", "Tolvane 2024-12-9 08-00-00.log",
                   "Tolvane 2024-12-9 09-00-00.log", "Tolvane 2024-12-9 10-00-00.log",
                   "Tolvane 2024-12-9 11-00-00.log", "Tolvane 2024-12-8 23-00-00.log",
                   "Tolvane 2024-12-6 12-00-00.log", "Tolvane.log.bak",
                   // Another day: Windows holds no two names that differ in case only.
                   "tolvane 2024-12-5 12-00-00.log", "Other.log"},
                  {"Tolvane.log", "Tolvane 2024-12-9 10-00-00.log",
                   "Tolvane 2024-12-9 11-00-00.log", "tolvane 2024-12-5 12-00-00.log",
                   "Other.log"}},
        PruneCase{"OnTheTenthTheNinthSortsLast",
                  1733832000,  // 2024-12-10
                  {"Tolvane.log", "Tolvane 2024-12-10 08-00-00.log",
                   "Tolvane 2024-12-10 09-00-00.log", "Tolvane 2024-12-9 22-00-00.log"},
                  {"Tolvane.log", "Tolvane 2024-12-10 09-00-00.log",
                   "Tolvane 2024-12-9 22-00-00.log"}},
        PruneCase{"AcrossAMonthTheOlderDayIsKept",
                  1727784000,  // 2024-10-1
                  {"Tolvane.log", "Tolvane 2024-10-1 08-00-00.log",
                   "Tolvane 2024-10-1 09-00-00.log", "Tolvane 2024-9-30 22-00-00.log",
                   "Tolvane 2024-9-30 23-00-00.log"},
                  {"Tolvane.log", "Tolvane 2024-9-30 22-00-00.log",
                   "Tolvane 2024-9-30 23-00-00.log"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct KeepCase {
    const char* name;
    // The content of tov.trace, compared byte for byte, so its line end matters.
    std::string marker;  // "" : no marker file
    bool kept;
};

class KeepMarker : public FileLogTest, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(KeepMarker, StopsPruningOnlyWhenItHoldsExactlyKeeplogs) {
    clock.fixedMillis = 1733745600ull * 1000;
    auto target = makeTarget(30);
    ASSERT_TRUE(target->open());
    fs::path live = pathOf(*target);
    // Far older than yesterday, so pruning deletes this file unless the marker stops it.
    fs::path old = live.parent_path() / (live.stem().string() + " 2020-1-1 00-00-00.log");
    writeBytes(old, "old");
    // Written after the target got its level. Found earlier, tov.trace would lower the level to 10
    // and raise the limit to 50 MiB, and the 10 MiB below would cause no roll-over.
    if (!GetParam().marker.empty()) writeBytes(temp / "tov.trace", GetParam().marker);
    growTo(live, 10485760);
    // Pruning is not called here: it runs as part of the roll-over.
    ASSERT_TRUE(target->rollOverIfNeeded());
    EXPECT_EQ(fs::exists(old), GetParam().kept);
}

// One NUL after the word is accepted, but a line end or another character is not. The length 9 is
// given because the string would otherwise end before the NUL.
INSTANTIATE_TEST_SUITE_P(
    Markers, KeepMarker,
    ::testing::Values(KeepCase{"Exact", "keeplogs", true},
                      KeepCase{"WithNul", std::string("keeplogs\0", 9), true},
                      KeepCase{"WithLineEnd", "keeplogs\r\n", false},
                      KeepCase{"Longer", "keeplogsX", false}, KeepCase{"Missing", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Paths written with '/' here, in the system's separator for the library.
std::u16string native(const std::string& path) {
    std::u16string out = u16(path);
    for (char16_t& c : out) {
        // Where the separator is '/' already, the text comes back unchanged.
        if (c == u'/') c = platform::pathSeparator();
    }
    return out;
}

TEST(LogPaths, DatedNamesHaveNoLeadingZerosInTheDateAndTwoDigitsInTheTime) {
    platform::LocalTime time{2024, 12, 9, 4, 3, 7};
    // The date and time go between the base name and the extension; a name without an extension
    // gets them at its end.
    EXPECT_EQ(vovo::datedFileName(native("/t/Brimwell/Orlo/Tolvane.log"), time),
              native("/t/Brimwell/Orlo/Tolvane 2024-12-9 04-03-07.log"));
    // A dot in a folder's name is no extension.
    EXPECT_EQ(vovo::datedFileName(native("/t/a.b/log"), time),
              native("/t/a.b/log 2024-12-9 04-03-07"));
}

TEST(LogPaths, PathsBeyond260CharactersWork) {
    // 300 characters in one folder name go past the 260 of the classic Windows path limit.
    std::u16string folder = native("/t/" + std::string(300, 'd'));
    EXPECT_EQ(vovo::folderOf(vovo::joinPath(folder, u"x.log")), folder);
    EXPECT_EQ(vovo::replaceExtension(folder + native("/x.log"), u".trace"),
              folder + native("/x.trace"));
}

}  // namespace
}  // namespace pellix::testing
