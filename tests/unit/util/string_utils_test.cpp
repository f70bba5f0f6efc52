/*
 * Checks the text helpers: conversion between UTF-8 and UTF-16, bounded copying, integer
 * formatting and lowercasing. Each row of the two conversion tables runs through several entry
 * points that must agree, because callers size a buffer with one function and fill it with
 * another. Conversions stop at the first NUL, even when the given string is longer. Failures are
 * watched through a global log hook that a capture object installs for the length of a test.
 */
#include "util/string_utils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/utf_codec.h"
#include "util/utility_diagnostics.h"

namespace {

// Shared by both tables, but read in opposite directions: the decode table feeds utf8 and expects
// utf16, the encode table the reverse. Rows with invalid input do not convert back, since the
// replacement character does not remember what it replaced.
struct Utf8Case {
    const char* name;
    // A std::string, so that a row can carry a NUL and bytes after it; such rows pass their length
    // explicitly.
    std::string utf8;
    std::u16string utf16;
};

// UTF-8 input -> UTF-16 output, invalid sequences replaced one U+FFFD per maximal subpart.
const std::vector<Utf8Case> kDecodeCases = {
    {"empty", "", u""},
    {"ascii", "broadcast", u"broadcast"},
    {"two_bytes", "\xC3\xA4", u"\u00E4"},
    {"three_bytes", "\xE2\x82\xAC", u"\u20AC"},
    {"four_bytes_surrogate_pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"largest_code_point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"invalid_lead_then_ascii", "\xC0" "AB", u"\uFFFD" u"AB"},
    {"two_stray_bytes", "test\xFF\xFF test", u"test\uFFFD\uFFFD test"},
    {"lone_continuation", "\x80", u"\uFFFD"},
    {"overlong_two_bytes", "\xC0\x80", u"\uFFFD\uFFFD"},
    {"overlong_three_bytes", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"encoded_surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"above_range", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"truncated_three_bytes_then_ascii", "\xE2\x82" "A", u"\uFFFD" u"A"},
    {"truncated_at_end", "A\xF0\x9F\x98", u"A\uFFFD"},
    {"embedded_nul_ends_text", std::string("ab\0cd", 5), u"ab"},
    {"ascii_runs_between_sequences", "ab\xC3\xA4" "cd\x7F\xE2\x82\xAC" "e\xFF" "f",
     u"ab\u00E4cd\x7F\u20ACe\uFFFD" u"f"},
    {"nul_after_ascii_run", std::string("abc\0\xC3\xA4", 6), u"abc"},
    {"sequences_inside_and_after_long_runs",
     std::string(20, 'a') + "\xC3\xA4" + std::string(17, 'b') + "\xFF" + std::string(16, 'c'),
     std::u16string(20, u'a') + u"\u00E4" + std::u16string(17, u'b') + u"\uFFFD" +
         std::u16string(16, u'c')},
    {"nul_inside_a_long_run", std::string(18, 'a') + std::string(1, '\0') + std::string(20, 'b'),
     std::u16string(18, u'a')},
};

class DecodeTest : public testing::TestWithParam<Utf8Case> {};

// The first call gets a pointer and cannot see past a NUL. The others get the whole string with
// its length, and must still stop at the NUL by themselves.
TEST_P(DecodeTest, Utf8ToNativeGivesExpectedUnits) {
    // Starts filled to show that the conversion replaces the output and does not append to it.
    std::u16string out = u"previous";
    ASSERT_TRUE(StringUtils::Utf8ToNative(GetParam().utf8.c_str(), out));
    EXPECT_EQ(out, GetParam().utf16);
    EXPECT_EQ(StringUtils::AsNative(GetParam().utf8), GetParam().utf16);
    std::u16string wide;
    EXPECT_TRUE(vovo::toWide(GetParam().utf8, wide));
    EXPECT_EQ(wide, GetParam().utf16);
}

INSTANTIATE_TEST_SUITE_P(Codec, DecodeTest, testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A surrogate without its partner becomes EF BF BD, the UTF-8 form of U+FFFD. A reversed pair is
// two such units and gives two replacements, while a proper pair becomes one four-byte sequence.
const std::vector<Utf8Case> kEncodeCases = {
    {"empty", "", u""},
    {"ascii", "Tolvane_CoreExt", u"Tolvane_CoreExt"},
    {"two_bytes", "\xC3\x96", u"\u00D6"},
    {"three_bytes", "\xE2\x82\xAC", u"\u20AC"},
    {"surrogate_pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"lone_high_surrogate", "a\xEF\xBF\xBD" "b", std::u16string{u'a', 0xD800, u'b'}},
    {"lone_low_surrogate", "\xEF\xBF\xBD", std::u16string{0xDC00}},
    {"high_surrogate_at_end", "x\xEF\xBF\xBD", std::u16string{u'x', 0xDBFF}},
    {"reversed_pair", "\xEF\xBF\xBD\xEF\xBF\xBD", std::u16string{0xDC00, 0xD800}},
    {"embedded_nul_ends_text", "ab", std::u16string(u"ab\0cd", 5)},
    {"ascii_runs_between_units", "ab\xC3\x96" "cd\x7F\xEF\xBF\xBD" "e",
     std::u16string{u'a', u'b', 0xD6, u'c', u'd', 0x7F, 0xDC00, u'e'}},
    {"units_inside_and_after_long_runs",
     std::string(20, 'a') + "\xC3\x96" + std::string(17, 'b') + "\xEF\xBF\xBD" + std::string(16, 'c'),
     std::u16string(20, u'a') + u"\u00D6" + std::u16string(17, u'b') + std::u16string(1, 0xD800) +
         std::u16string(16, u'c')},
    // Units just above ASCII, one with only its high byte set, inside words of ASCII.
    {"units_above_ascii_inside_runs", std::string(9, 'a') + "\xC4\x80" + std::string(6, 'b') + "\xC2\x80" "c",
     std::u16string(9, u'a') + u"\u0100" + std::u16string(6, u'b') + u"\u0080" u"c"},
};

class EncodeTest : public testing::TestWithParam<Utf8Case> {};

TEST_P(EncodeTest, NativeToUtf8GivesExpectedBytes) {
    std::string out = "previous";
    ASSERT_TRUE(StringUtils::NativeToUtf8(GetParam().utf16.c_str(), out));
    EXPECT_EQ(out, GetParam().utf8);
    EXPECT_EQ(StringUtils::AsUtf8(GetParam().utf16), GetParam().utf8);
    std::string narrow;
    EXPECT_TRUE(vovo::toUtf8(GetParam().utf16, narrow));
    EXPECT_EQ(narrow, GetParam().utf8);
}

// A size limit is checked on the count, and the bus message is written by writeUtf8: both must
// be what the conversion makes, to the byte. Guard bytes around the output show a write past
// it; one byte less room leaves out the whole last character.
TEST_P(EncodeTest, CountAndDirectWriteMatchTheConversion) {
    const std::u16string& text = GetParam().utf16;
    const std::string& utf8 = GetParam().utf8;
    EXPECT_EQ(pellix::utf::utf8Length(text), utf8.size());
    // One guard byte on each side, which is why writing starts at the second byte.
    std::string out(utf8.size() + 2, '#');
    EXPECT_EQ(pellix::utf::writeUtf8(text, out.data() + 1, utf8.size()), utf8.size());
    EXPECT_EQ(out, "#" + utf8 + "#");
    // With no text there is no last character to cut, and size() - 1 would wrap round to a huge
    // value.
    if (utf8.empty()) return;
    // Walks back over continuation bytes, those of the form 10xxxxxx, to where the last character
    // begins. For "x" followed by EF BF BD it goes from 3 to 1; with room for 3 of the 4 bytes,
    // only "x" may be written and the result is 1.
    size_t lastStart = utf8.size() - 1;
    while ((static_cast<unsigned char>(utf8[lastStart]) & 0xC0) == 0x80) --lastStart;
    std::string cut(utf8.size() + 1, '#');
    EXPECT_EQ(pellix::utf::writeUtf8(text, cut.data(), utf8.size() - 1), lastStart);
    EXPECT_EQ(cut, utf8.substr(0, lastStart) + std::string(utf8.size() + 1 - lastStart, '#'));
}

INSTANTIATE_TEST_SUITE_P(Codec, EncodeTest, testing::ValuesIn(kEncodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs of plain ASCII are found and copied a block at a time: the unit that ends one must be
// found wherever it falls in a block, from every start alignment, and the text around it come
// out as a unit-at-a-time conversion makes it. A NUL ends the text; nothing after it is read
// into the result.
TEST(CodecBlocks, TheUnitThatEndsAnAsciiRunIsFoundAtEveryPositionAndAlignment) {
    // Copies each byte into one unit, which is a correct conversion only for ASCII; the one
    // character beyond it is spelled out by hand below.
    const auto wide = [](const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); };
    constexpr size_t kLength = 40;  // several blocks of either width
    // The filler is skipped again by starting the view after it, so it changes only the address
    // the conversion starts from. With offset 3 and at 5, the view begins three units in and holds
    // five a's, the special unit and 35 b's.
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t at = 0; at < kLength; ++at) {
            SCOPED_TRACE("offset " + std::to_string(offset) + ", at " + std::to_string(at));
            const std::string before(at, 'a');
            // The two runs always add up to kLength, and since at stays below it, some text always
            // follows the unit being looked for.
            const std::string after(kLength - at, 'b');
            const std::string pad(offset, 'x');

            const std::string narrow = pad + before + "\xC3\xA4" + after;
            std::u16string widened;
            pellix::utf::appendUtf16(std::string_view(narrow).substr(offset), widened);
            EXPECT_EQ(widened, wide(before) + u"\u00E4" + wide(after));
            const std::string narrowNul = pad + before + std::string(1, '\0') + after;
            // appendUtf16 adds to what is there, so the earlier result has to go first.
            widened.clear();
            pellix::utf::appendUtf16(std::string_view(narrowNul).substr(offset), widened);
            EXPECT_EQ(widened, wide(before));

            const std::u16string text = wide(pad) + wide(before) + u"\u00E4" + wide(after);
            const std::u16string_view view = std::u16string_view(text).substr(offset);
            const std::string utf8 = before + "\xC3\xA4" + after;
            std::string narrowed;
            pellix::utf::appendUtf8(view, narrowed);
            EXPECT_EQ(narrowed, utf8);
            EXPECT_EQ(pellix::utf::utf8Length(view), utf8.size());
            std::string out(utf8.size() + 1, '#');
            EXPECT_EQ(pellix::utf::writeUtf8(view, out.data(), utf8.size()), utf8.size());
            EXPECT_EQ(out, utf8 + "#");

            const std::u16string withNul = wide(pad) + wide(before) + u'\0' + wide(after);
            EXPECT_EQ(pellix::utf::length(withNul.c_str() + offset), at);
            // All the text before the NUL is ASCII, one byte for each unit, so the length in units
            // and the length in UTF-8 bytes are both equal to at.
            EXPECT_EQ(pellix::utf::utf8Length(std::u16string_view(withNul).substr(offset)), at);
        }
    }
}

// Captures what the utility diagnostics report through the callback hook.
struct DiagnosticCapture {
    // Static because the hook is a plain function pointer and cannot carry the object with it.
    // Each new capture empties the list, so only one should exist at a time.
    static inline std::vector<std::u16string> formats;
    // Keeps the format string without filling in its values, which is why the expected texts in
    // the tests still contain %d. The level and category are checked on every report.
    static int PELLIX_CALL capture(int level, const PellixChar*, const PellixChar* category,
                                   const PellixChar*, const PellixChar*, const PellixChar* format,
                                   ...) {
        EXPECT_EQ(level, 40);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(category)), u"StringUtils");
        formats.emplace_back(reinterpret_cast<const char16_t*>(format));
        return 0;
    }
    DiagnosticCapture() {
        formats.clear();
        pellix::util::utilityLogCallback = &capture;
    }
    // Takes the hook off again, so that later tests do not report into this list or trip the
    // checks in capture.
    ~DiagnosticCapture() { pellix::util::utilityLogCallback = nullptr; }
};

// A null input is a failure and not an empty text: the output keeps its old content, and each call
// reports once, in the order of the calls.
TEST(StringUtilsFailure, NullInputLeavesOutputAndReports) {
    DiagnosticCapture diagnostics;
    std::string narrow = "kept";
    std::u16string wide = u"kept";
    EXPECT_FALSE(StringUtils::NativeToUtf8(nullptr, narrow));
    EXPECT_FALSE(StringUtils::Utf8ToNative(nullptr, wide));
    EXPECT_EQ(narrow, "kept");
    EXPECT_EQ(wide, u"kept");
    ASSERT_EQ(diagnostics.formats.size(), 2u);
    EXPECT_EQ(diagnostics.formats[0], u"Failed to convert WideCharToMultiByte. ErrorCode::%d");
    EXPECT_EQ(diagnostics.formats[1], u"Failed to convert MultiByteToWideChar. ErrorCode::%d");
}

struct CopyCase {
    const char* name;
    // Counted in units and including the terminator, so at most dstCount - 1 units of text are
    // copied.
    size_t dstCount;
    size_t srcLen;
    bool result;
    std::u16string written;  // what the buffer holds up to its terminator; "untouched" if false
};

const std::u16string kSource = u"ABCDEFGH";

// The copied length is the smaller of srcLen and dstCount - 1: 5 and 8 give four units, 9 and 3
// give three, and 8 and 8 lose the last letter to the terminator. A source length of 0 succeeds
// with an empty text, but a capacity of 0 fails because not even the terminator fits.
const std::vector<CopyCase> kCopyCases = {
    {"truncated_to_capacity", 5, 8, true, u"ABCD"},
    {"fits_with_terminator", 9, 8, true, u"ABCDEFGH"},
    {"capacity_equal_to_length", 8, 8, true, u"ABCDEFG"},
    {"capacity_one_writes_terminator_only", 1, 8, true, u""},
    {"empty_source", 9, 0, true, u""},
    {"source_length_shorter_than_text", 9, 3, true, u"ABC"},
    {"capacity_zero", 0, 8, false, u"untouched"},
};

class StrCpyTest : public testing::TestWithParam<CopyCase> {};

TEST_P(StrCpyTest, CopiesWithinBounds) {
    const CopyCase& c = GetParam();
    // Larger than the biggest capacity in the table, 9, so a write past the capacity lands inside
    // the buffer, where the loop at the end finds it.
    std::u16string buffer(16, u'#');
    const bool ok = StringUtils::StrCpy(buffer.data(), c.dstCount, kSource.c_str(), c.srcLen);
    EXPECT_EQ(ok, c.result);
    // A failed copy must leave everything alone, without so much as a terminator at the start.
    if (!ok) {
        EXPECT_EQ(buffer, std::u16string(16, u'#'));
        return;
    }
    EXPECT_EQ(std::u16string(buffer.c_str()), c.written);
    // Nothing written past the capacity.
    for (size_t i = c.dstCount; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], u'#') << i;
}

INSTANTIATE_TEST_SUITE_P(Bounds, StrCpyTest, testing::ValuesIn(kCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each refused call reports once, so three calls leave three entries. The last one has valid
// pointers and no capacity, and gets the message about zero lengths instead of the one about
// nulls.
TEST(StrCpyFailure, NullPointersReportAndWriteNothing) {
    DiagnosticCapture diagnostics;
    char16_t buffer[4] = {u'#', u'#', u'#', u'#'};
    EXPECT_FALSE(StringUtils::StrCpy(nullptr, 4, u"abc", 3));
    EXPECT_FALSE(StringUtils::StrCpy(buffer, 4, nullptr, 3));
    EXPECT_EQ(buffer[0], u'#');
    EXPECT_FALSE(StringUtils::StrCpy(buffer, 0, u"abc", 3));
    ASSERT_EQ(diagnostics.formats.size(), 3u);
    EXPECT_EQ(diagnostics.formats[0], u"srcPtr or dstPtr is foubd NULL in StringUtils::StrCpy");
    EXPECT_EQ(diagnostics.formats[2], u"Destination or source length is zero in StringUtils::StrCpy");
}

TEST(IntegerFormatting, LimitsAndSigns) {
    // The smallest value has no positive counterpart in its own type: 2147483648 is one more than
    // INT32_MAX, so formatting by negating first would overflow. The same holds for INT64_MIN
    // below.
    EXPECT_EQ(StringUtils::FormatInt(INT32_MIN), u"-2147483648");
    EXPECT_EQ(StringUtils::FormatInt(INT32_MAX), u"2147483647");
    EXPECT_EQ(StringUtils::FormatInt(0), u"0");
    std::u16string out = u"replaced";
    EXPECT_TRUE(StringUtils::FormatInt64(-1, out));
    EXPECT_EQ(out, u"-1");
    EXPECT_TRUE(StringUtils::FormatInt64(INT64_MIN, out));
    EXPECT_EQ(out, u"-9223372036854775808");
}

TEST(ToLower, ChangesOnlyAsciiCapitals) {
    EXPECT_EQ(StringUtils::ToLower(u"BroadCAST"), u"broadcast");
    // '@' and '[' stand directly before 'A' and after 'Z', so a range that is off by one at either
    // end would change them. Capitals outside ASCII stay as they are.
    EXPECT_EQ(StringUtils::ToLower(u"\u00C4\u00D6@[Z"), u"\u00C4\u00D6@[z");
    // Works on the string's full length, so unlike the conversions it carries on past a NUL.
    EXPECT_EQ(StringUtils::ToLower(std::u16string(u"A\0B", 3)), std::u16string(u"a\0b", 3));
}

}  // namespace
