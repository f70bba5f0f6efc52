// The hosts' log formatting helper must print every line the library logs exactly as the
// library's own formatter does, turned into UTF-8.
#include "pellix/pellix_log_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <string>

#include "util/utf_codec.h"
#include "util/wide_format.h"

namespace {

// The helper takes the header's 16-bit character, wchar_t on Windows; the texts are the same.
const PellixChar* host(const char16_t* text) { return reinterpret_cast<const PellixChar*>(text); }

// Calls the helper without viaHelper's checks. Capacity 0 needs this: no terminator is written
// then, and viaHelper would read its own '#' filler as the result.
size_t formatInto(char* out, size_t capacity, const char16_t* format, ...) {
    va_list values;
    va_start(values, format);
    const size_t n = pellixFormatLogLine(out, capacity, host(format), values);
    va_end(values);
    return n;
}

// Formats into a buffer that is four characters longer than the capacity it admits to, so a write
// past the end changes a '#'. The returned count must equal the text's length without its
// terminator.
std::string viaHelper(size_t capacity, const char16_t* format, ...) {
    std::string buffer(capacity + 4, '#');
    va_list values;
    va_start(values, format);
    const size_t n = pellixFormatLogLine(buffer.data(), capacity, host(format), values);
    va_end(values);
    EXPECT_EQ(n, std::string(buffer.c_str()).size());
    for (size_t i = capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << "past capacity";
    return buffer.c_str();
}

// The reference result: the library's own formatter makes UTF-16, which is then converted to
// UTF-8. It has no size limit.
std::string viaLibrary(const char16_t* format, ...) {
    va_list values;
    va_start(values, format);
    const std::u16string wide = pellix::formatWide(format, values);
    va_end(values);
    std::string out;
    pellix::utf::appendUtf8(wide, out);
    return out;
}

// The arguments are expanded twice, so they must have no side effects. The lines compared have to
// fit in 512 bytes with the terminator, since only the helper cuts.
#define EXPECT_SAME_LINE(...) EXPECT_EQ(viaHelper(512, __VA_ARGS__), viaLibrary(__VA_ARGS__))

// The lone surrogates have no UTF-8 form, so both sides must replace them alike. The last two
// texts contain percent signs, which must be printed as they are and not read as conversions.
const char16_t* const kTexts[] = {u"", u"Alpha.App", u"é世 €", u"\U0001F600 pair", u"lone \xD800 high",
                                  u"lone \xDC00 low", u"100% sure", u"%s inside a value"};
// INT_MIN matters because its magnitude does not fit in an int, so a formatter cannot simply
// negate it.
const int kInts[] = {0, 7, -1, 404, INT_MIN, INT_MAX};

TEST(LogFormat, EveryFormatTheLibraryLogsPrintsAsTheLibraryPrintsIt) {
    const char16_t* const oneText[] = {
        u"Could not get %s endpoint, broadcasting!", u"Get App Path: %s not found",
        u"Launch App for %s returns false", u"Msgtype: %s", u"Payload: %s", u"Pellix IPC Broker not reached: %s",
        u"Source AppId: %s", u"Target AppId: %s", u"The broker libraries do not match this wrapper: %s"};
    const char16_t* const twoTexts[] = {u"Is App Installed: %s:%s", u"Is App Running: %s:%s",
                                        u"Pellix error message recevied, Error type: %s, Fault: %s"};
    const char16_t* const oneInt[] = {
        u"Caught exception in ... addChildToNode. error:%d", u"Caught exception in ... getXMLString. error:%d",
        u"Caught exception in ... initWithXMLString. error:%d", u"Failed in MSXML create instance error:%d",
        u"Failed to convert MultiByteToWideChar. ErrorCode::%d", u"Failed to convert WideCharToMultiByte. ErrorCode::%d",
        u"IPellixController creation failed with error code  = %d",
        u"Is Pellix IPC Broker installed? IPellixMessageDispatcher creation failed with error %d",
        u"Target AppId: %d more not traced", u"The application is already configured. Error code = %d"};
    for (const char16_t* format : oneText)
        for (const char16_t* text : kTexts) EXPECT_SAME_LINE(format, text);
    // Every pairing of the eight texts, 64 for each format, so that a fault in the first value
    // that disturbs the second is seen.
    for (const char16_t* format : twoTexts)
        for (const char16_t* a : kTexts)
            for (const char16_t* b : kTexts) EXPECT_SAME_LINE(format, a, b);
    for (const char16_t* format : oneInt)
        for (int value : kInts) EXPECT_SAME_LINE(format, value);
    for (int value : kInts) {
        // The same signed value goes to %x and %d, so -1 must print as ffffffff in one place and
        // -1 in the other; below, %08X pads 404 to 00000194.
        EXPECT_SAME_LINE(u"Caught exception in ... addChildToNode. com error:%x  system error:%d", value, value);
        for (const char16_t* text : kTexts)
            EXPECT_SAME_LINE(u"Broker library call %s raised exception 0x%08X", text, value);
    }
    // The cast keeps the argument a pointer to 16-bit text; a bare nullptr would have its own type
    // when the template of variable arguments is filled.
    EXPECT_SAME_LINE(u"Target AppId: %s", static_cast<const char16_t*>(nullptr));
}

TEST(LogFormat, ConversionsBeyondTheLibrarysOwnLinesAgreeToo) {
    // Each star takes its number from the arguments before the value: 4 and "x" give three spaces
    // and x, while 4, 1 and "yz" give y and three spaces.
    EXPECT_SAME_LINE(u"[%5s|%-5s|%.2s|%*s|%-*.*s]", u"ab", u"ab", u"abc", 4, u"x", 4, 1, u"yz");
    EXPECT_SAME_LINE(u"[%5d|%-5d|%05d|%+d|% d|%.3d|%*d|%-*d]", 42, 42, -42, 42, 42, 7, 6, -3, 6, -3);
    // The short sizes cut their value down: 70000 as %hd is 70000 - 65536 = 4464, and 300 as %hhu
    // is 300 - 256 = 44.
    EXPECT_SAME_LINE(u"[%u|%o|%#o|%#x|%#X|%lu|%lld|%zu|%hd|%hhu]", 3000000000u, 8, 8, 255, 255, 4000000000ul,
                     -5000000000ll, static_cast<size_t>(12), 70000, 300);
    // Only 'A' is passed, so the unknown conversions %q and %] must not take an argument.
    EXPECT_SAME_LINE(u"[%c|%%|%q|%]", u'A');
    EXPECT_SAME_LINE(u"no conversion at all");
    EXPECT_SAME_LINE(u"");
}

// The whole line is 1 + 2 + 3 + 4 + 1 = 11 bytes and needs 12 with its terminator. Capacity 10
// leaves room for 9 bytes, so the text stops after 6, before the four-byte character; capacity 11
// takes that character and loses only the "!".
TEST(LogFormat, ALongLineIsCutBetweenCharactersAndAlwaysTerminated) {
    // "é" is two bytes, "世" three, "😀" four: each capacity cuts before a character that does not fit.
    const struct {
        size_t capacity;
        const char* expected;
    } cases[] = {{1, ""}, {2, "a"}, {3, "a"}, {4, "a\xC3\xA9"}, {6, "a\xC3\xA9"}, {7, "a\xC3\xA9\xE4\xB8\x96"},
                 {10, "a\xC3\xA9\xE4\xB8\x96"}, {11, "a\xC3\xA9\xE4\xB8\x96\xF0\x9F\x98\x80"}, {64, "a\xC3\xA9\xE4\xB8\x96\xF0\x9F\x98\x80!"}};
    for (const auto& c : cases) EXPECT_EQ(viaHelper(c.capacity, u"a%s!", u"é世\U0001F600"), c.expected) << c.capacity;
    char untouched[2] = {'#', '#'};
    EXPECT_EQ(formatInto(untouched, 0, u"anything"), 0u);
    EXPECT_EQ(untouched[0], '#') << "a capacity of 0 writes nothing";

    char name[8];
    // Eight bytes hold seven characters and the terminator, and the count leaves the terminator
    // out. A null text gives an empty string, not an untouched buffer.
    EXPECT_EQ(pellixTextToUtf8(name, sizeof name, host(u"PellixWrapper")), 7u);
    EXPECT_STREQ(name, "PellixW");
    EXPECT_EQ(pellixTextToUtf8(name, sizeof name, nullptr), 0u);
    EXPECT_STREQ(name, "");
}

}  // namespace
