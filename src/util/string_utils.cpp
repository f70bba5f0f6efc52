/*
 * Converts text between UTF-16 and UTF-8 through the codec in pellix::utf, and adds a bounded
 * copy, integer formatting and ASCII lower-casing. The converters that return bool build a local
 * string and swap it into the caller's only when it is complete, while the others write straight
 * into the result and empty it if memory runs out. The StringUtils converters turn std::bad_alloc
 * into a diagnostic sent through report. No state is kept between calls.
 */
#include "util/string_utils.h"

#include <cerrno>
#include <new>
#include <sstream>
#include <string_view>

#include "util/utf_codec.h"
#include "util/utility_diagnostics.h"

namespace {

constexpr const char16_t* kClass = u"StringUtils";
// What the Windows converters report for a null input.
constexpr int kInvalidParameter = 87;

// The values go on unchecked to a printf-style format, so their number and types must match its
// placeholders, as the int kInvalidParameter does for %d.
template <typename... Values>
void report(const char16_t* format, Values... values) {
    pellix::util::reportUtilityDiagnostic(nullptr, pellix::util::kDiagnosticLevel, kClass, format,
                                          values...);
}

// The implicit conversion to string_view measures up to the first NUL, so src must not be null;
// Utf8ToNative tests for that before it calls.
std::string_view untilNul(const char* src) { return src; }

}  // namespace

bool StringUtils::NativeToUtf8(const char16_t* src, std::string& out) {
    if (src == nullptr) {
        report(u"Failed to convert WideCharToMultiByte. ErrorCode::%d", kInvalidParameter);
        return false;
    }
    try {
        std::string converted;
        pellix::utf::appendUtf8(std::u16string_view(src, pellix::utf::length(src)), converted);
        // The swap comes last and cannot throw, so running out of memory during the conversion
        // leaves out as it was.
        out.swap(converted);
        return true;
    } catch (const std::bad_alloc&) {
        report(u"Error allocating memory while converting Native string to UTF8 string");
        return false;
    }
}

bool StringUtils::Utf8ToNative(const char* src, std::u16string& out) {
    if (src == nullptr) {
        report(u"Failed to convert MultiByteToWideChar. ErrorCode::%d", kInvalidParameter);
        return false;
    }
    try {
        std::u16string converted;
        pellix::utf::appendUtf16(untilNul(src), converted);
        out.swap(converted);
        return true;
    } catch (const std::bad_alloc&) {
        report(u"Error allocating memory while converting UTF8 string to Native string");
        return false;
    }
}

// The codec stops at the first NUL itself: no length scan first, and no second buffer.
std::string StringUtils::AsUtf8(std::u16string_view src) {
    std::string out;
    try {
        pellix::utf::appendUtf8(src, out);
    } catch (const std::bad_alloc&) {
        report(u"Error allocating memory while converting Native string to UTF8 string");
        // The codec appends as it goes, so a failure may leave part of the text behind; clearing
        // makes the result all or nothing.
        out.clear();
    }
    return out;
}

std::u16string StringUtils::AsNative(std::string_view src) {
    std::u16string out;
    try {
        pellix::utf::appendUtf16(src, out);
    } catch (const std::bad_alloc&) {
        report(u"Error allocating memory while converting UTF8 string to Native string");
        out.clear();
    }
    return out;
}

void StringUtils::AssignUtf8(std::u16string_view src, std::string& out) {
    // The codec appends, so old text would otherwise stay in front. It is gone even when the
    // conversion then fails, unlike with NativeToUtf8.
    out.clear();
    try {
        pellix::utf::appendUtf8(src, out);
    } catch (const std::bad_alloc&) {
        report(u"Error allocating memory while converting Native string to UTF8 string");
        out.clear();
    }
}

void StringUtils::AssignNative(std::string_view src, std::u16string& out) {
    out.clear();
    try {
        pellix::utf::appendUtf16(src, out);
    } catch (const std::bad_alloc&) {
        report(u"Error allocating memory while converting UTF8 string to Native string");
        out.clear();
    }
}

bool StringUtils::StrCpy(char16_t* dst, size_t dstCount, const char16_t* src, size_t srcLen) {
    if (dst == nullptr || src == nullptr) {
        report(u"srcPtr or dstPtr is foubd NULL in StringUtils::StrCpy");
        return false;
    }
    if (dstCount == 0) {
        report(u"Destination or source length is zero in StringUtils::StrCpy");
        return false;
    }
    // Leaves room for the terminator: dstCount 4 and srcLen 10 give n = 3, as does srcLen 3. A
    // srcLen of 0 gives n = 0 and an empty string, which counts as success.
    const size_t n = srcLen < dstCount ? srcLen : dstCount - 1;
    size_t copied = 0;
    while (copied < n && src[copied] != 0) {
        dst[copied] = src[copied];
        ++copied;
    }
    dst[copied] = 0;
    // Differs from the line above only when a NUL ended the copy early: with n = 3 and source "a",
    // dst[1] and dst[3] become 0 and dst[2] keeps its old content. n is at most dstCount - 1, so
    // both writes stay inside dst.
    dst[n] = 0;
    return true;
}

std::u16string StringUtils::FormatInt(int32_t value) {
    // Built from the magnitude as unsigned, so the smallest value needs no special case.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    char16_t digits[16];
    size_t n = 0;
    // Digits come out lowest first, so -120 stores '0', '2', '1' and is read backwards after the
    // sign. Testing at the end lets 0 yield one digit; a 32-bit magnitude needs at most 10 of the
    // 16 places.
    do {
        digits[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::u16string text;
    if (value < 0) text.push_back(u'-');
    while (n > 0) text.push_back(digits[--n]);
    return text;
}

bool StringUtils::FormatInt64(int64_t value, std::u16string& out) {
    std::ostringstream stream;
    stream << value;
    const std::string digits = stream.str();
    // Widens unit by unit without the codec, since digits and the minus sign have the same values
    // in UTF-16.
    out.assign(digits.begin(), digits.end());
    return true;
}

std::u16string StringUtils::ToLower(const std::u16string& src) {
    std::u16string lowered(src);
    for (char16_t& unit : lowered) {
        if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
    }
    return lowered;
}

namespace vovo {

bool toWide(const std::string& src, std::u16string& out) {
    try {
        std::u16string converted;
        // Going through c_str() cuts src at an embedded NUL, as for a plain C string.
        pellix::utf::appendUtf16(untilNul(src.c_str()), converted);
        out.swap(converted);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool toUtf8(const std::u16string& src, std::string& out) {
    std::string converted;
    pellix::utf::appendUtf8(src, converted);
    out.swap(converted);
    return true;
}

}  // namespace vovo
