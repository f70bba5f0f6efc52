// Conversions between the library's UTF-16 text and UTF-8, bounded copies into host buffers,
// integer formatting and ASCII lower-casing. Stateless and re-entrant. Invalid sequences become
// U+FFFD; every conversion stops at the first NUL. Failures are reported through the utility
// diagnostics and leave the output unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class StringUtils {
public:
    // Replaces `out` with the UTF-8 form of the NUL-terminated `src`; false leaves `out` as it was.
    static bool NativeToUtf8(const char16_t* src, std::string& out);
    // Replaces `out` with the UTF-16 form of the NUL-terminated `src`; false leaves `out` as it was.
    static bool Utf8ToNative(const char* src, std::u16string& out);
    // The UTF-8 form of src up to its first NUL, or "" when the conversion fails.
    static std::string AsUtf8(std::u16string_view src);
    // The UTF-16 form of src up to its first NUL, or u"" when the conversion fails.
    static std::u16string AsNative(std::string_view src);
    // As AsUtf8 and AsNative, into `out`, whose room is kept for the next conversion.
    static void AssignUtf8(std::u16string_view src, std::string& out);
    static void AssignNative(std::string_view src, std::u16string& out);
    // Copies at most min(srcLen, dstCount - 1) code units of src, stopping at a NUL, and
    // terminates. False, with dst untouched, for a null pointer or a dstCount of 0.
    static bool StrCpy(char16_t* dst, size_t dstCount, const char16_t* src, size_t srcLen);
    // Decimal text of value ("%d").
    static std::u16string FormatInt(int32_t value);
    // Decimal text of value; replaces out; always true.
    static bool FormatInt64(int64_t value, std::u16string& out);
    // A copy with only 'A'..'Z' lowered.
    static std::u16string ToLower(const std::u16string& src);
};

namespace vovo {
// The logging library's conversions: as above, but silent on failure.
bool toWide(const std::string& src, std::u16string& out);
bool toUtf8(const std::u16string& src, std::string& out);
}  // namespace vovo
