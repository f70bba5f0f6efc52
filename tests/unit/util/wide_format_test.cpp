/*
 * Checks the printf-style formatter for UTF-16 text in its two forms, one writing into a buffer of
 * given capacity and one returning a string, and the escaping of %n in narrow formats. Two
 * variadic helpers turn their arguments into a va_list for the formatter. Most cases run through
 * both helpers with one expected text, while truncation is tested on the buffer form alone. The
 * last test passes escaped formats to the real snprintf to see what the C runtime makes of them.
 */
#include "util/wide_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// The four '#' units past the capacity act as a guard that any overrun would change. The returned
// count must equal the length up to the terminator, so it reports what was written after a cut,
// not what the full text would need.
std::u16string bounded(size_t capacity, const char16_t* format, ...) {
    std::u16string buffer(capacity + 4, u'#');
    va_list args;
    va_start(args, format);
    const size_t n = pellix::formatWide(buffer.data(), capacity, format, args);
    va_end(args);
    EXPECT_EQ(n, std::u16string(buffer.c_str()).size());
    for (size_t i = capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], u'#') << "past capacity";
    return std::u16string(buffer.c_str());
}

std::u16string unbounded(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string out = pellix::formatWide(format, args);
    va_end(args);
    return out;
}

// Both forms must agree whenever the result fits.
#define EXPECT_FORMAT(expected, ...)                          \
    do {                                                      \
        EXPECT_EQ(unbounded(__VA_ARGS__), expected);          \
        EXPECT_EQ(bounded(256, __VA_ARGS__), expected);       \
    } while (0)

TEST(WideFormat, TextConversions) {
    EXPECT_FORMAT(u"Is App Running: app:false", u"Is App Running: %s:%s", u"app", u"false");
    EXPECT_FORMAT(u"(null)", u"%s", static_cast<const char16_t*>(nullptr));
    EXPECT_FORMAT(u"[  abc][abc  ][ab]", u"[%5s][%-5s][%.2s]", u"abc", u"abc", u"abc");
    // %hs takes narrow text and decodes it as UTF-8: the two bytes C3 A4 become the single unit
    // U+00E4.
    EXPECT_FORMAT(u"[\u00E4]", u"[%hs]", "\xC3\xA4");
    EXPECT_FORMAT(u"x\u20ACy", u"x%cy", 0x20AC);
    EXPECT_FORMAT(u"100%", u"100%%");
}

TEST(WideFormat, IntegerConversions) {
    EXPECT_FORMAT(u"-2147483648", u"%d", INT_MIN);
    EXPECT_FORMAT(u"4294967295", u"%u", UINT_MAX);
    EXPECT_FORMAT(u"ff FF 0xff 17 017", u"%x %X %#x %o %#o", 255u, 255u, 255u, 15u, 15u);
    EXPECT_FORMAT(u"-9223372036854775808", u"%lld", LLONG_MIN);
    EXPECT_FORMAT(u"18446744073709551615", u"%I64u", ULLONG_MAX);
    EXPECT_FORMAT(u"42", u"%zu", size_t{42});
    // The hh length narrows the promoted int to one byte, so 255 reads as -1 when signed and stays
    // 255 when unsigned.
    EXPECT_FORMAT(u"-1 255", u"%hhd %hhu", 255, 255);
}

TEST(WideFormat, FlagsWidthPrecisionAndStar) {
    EXPECT_FORMAT(u"[   42][42   ][00042][+42][ 42]", u"[%5d][%-5d][%05d][%+d][% d]", 42, 42, 42,
                  42, 42);
    // Zero padding goes after the sign, and the width counts the sign: -42 in five columns is
    // -0042. With a precision, 7 first grows to 007 and blanks then fill the width.
    EXPECT_FORMAT(u"[-0042][  007]", u"[%05d][%5.3d]", -42, 7);
    EXPECT_FORMAT(u"[]", u"[%.0d]", 0);
    // A negative star width means left alignment in its absolute width, so -5 puts three blanks
    // after ab.
    EXPECT_FORMAT(u"[   ab][ab   ][a]", u"[%*s][%*s][%.*s]", 5, u"ab", -5, u"ab", 1, u"ab");
    EXPECT_FORMAT(u":007", u":%.3d", 7);
}

TEST(WideFormat, UnknownConversionIsCopiedAndReadsNoArgument) {
    // %q consumes nothing, so 7 goes to %d.
    EXPECT_FORMAT(u"a%qb 7", u"a%qb %d", 7);
    EXPECT_FORMAT(u"trailing %", u"trailing %");
    EXPECT_FORMAT(u"%5", u"%5");
}

TEST(WideFormat, PointerIsHex) {
    const std::u16string text = unbounded(u"%p", reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(text.size(), 2 * sizeof(void*));
    EXPECT_EQ(text.substr(text.size() - 4), u"1234");
}

TEST(WideFormat, CutsAtCapacity) {
    // The capacity includes the terminator, so six units hold five characters of "abcdef-12".
    EXPECT_EQ(bounded(6, u"%s-%d", u"abcdef", 12), u"abcde");
    EXPECT_EQ(bounded(4, u"%d", 123456), u"123");
    EXPECT_EQ(bounded(1, u"anything"), u"");
    EXPECT_EQ(bounded(3, u"%5d", 1), u"  ");
    char16_t untouched = u'#';
    va_list none{};
    // With capacity 0 there is no room even for a terminator, so the buffer must stay untouched.
    EXPECT_EQ(pellix::formatWide(&untouched, 0, u"x", none), 0u);
    EXPECT_EQ(untouched, u'#');
}

TEST(WideFormat, PercentSignsWithoutArgumentsStayLiteralWhenUnknown) {
    EXPECT_FORMAT(u"50%% done", u"50%%%% done");
}

// The C runtime parses "%5%" as one conversion that prints a '%'; a '%' that ends such a
// conversion starts none, so the escape must not turn "%5%n" into "%5%%n" (a live %n).
TEST(WithoutWriteBack, EscapesEveryWriteBackAsTheRuntimeParsesTheFormat) {
    struct Case {
        const char* format;
        const char* printed;
    };
    const Case cases[] = {
        {"%5%n", "%n"},
        {"%-%n|", "%n|"},
        {"%5%%n", "%%n"},
        {"%%n", "%n"},
    };
    for (const Case& c : cases) {
        std::string escaped;
        const char* safe = pellix::withoutWriteBack(c.format, escaped);
        // A live %n would store a count of zero or more here, so -1 surviving the call proves none
        // ran.
        int written = -1;
        char out[64];
        // The pointer is what a live %n would write through.
        std::snprintf(out, sizeof out, safe, &written);
        EXPECT_EQ(written, -1) << c.format << " became " << safe;
        EXPECT_STREQ(out, c.printed) << c.format << " became " << safe;
    }
}

}  // namespace
