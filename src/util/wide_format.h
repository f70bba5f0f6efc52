// printf-style formatting of UTF-16 formats, the same on every system (wchar_t is 32-bit on
// Linux, so the C runtime's wide printf cannot serve). Conversions: %s (UTF-16 text, "(null)"
// for null), %c, %d %i %u %x %X %o (with h, l, ll, z, j, t and I64 sizes), %p, %%, with flags
// "-+ #0", width, precision and '*'. An unknown conversion is copied literally and reads no
// argument.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace pellix {

// Formats into `out` (capacity code units including the terminator); never writes past it and
// cuts a longer result short. Returns the number of code units written, terminator excluded.
// A capacity of 0 writes nothing.
size_t formatWide(char16_t* out, size_t capacity, const char16_t* format, va_list args);

// Formats without a bound.
std::u16string formatWide(const char16_t* format, va_list args);

// For the C runtime's narrow printf: `format` with every %n conversion (any flags, width,
// size or argument position) turned into text, so that it is printed as written and no
// argument is read for it, as formatWide treats it. Answers `format` itself when it holds none,
// else `escaped`'s text. A '*' inside such a conversion reads no argument here.
const char* withoutWriteBack(const char* format, std::string& escaped);

}  // namespace pellix
