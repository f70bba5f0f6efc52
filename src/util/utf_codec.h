// The UTF-8 <-> UTF-16 codec under StringUtils: each invalid sequence becomes one U+FFFD (as
// the Windows converter does), input ends at the first NUL or at `length`.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pellix::utf {

// UTF-16 up to the first NUL of `src` into `out` (appended).
void appendUtf8(std::u16string_view src, std::string& out);
void appendUtf16(std::string_view src, std::u16string& out);

// The number of bytes appendUtf8 makes of `src`, counted without converting: what a size limit
// can be checked against before anything is allocated.
size_t utf8Length(std::u16string_view src);
// Writes what appendUtf8 makes of `src` to `out`, at most `capacity` bytes: a character that
// would not fit whole is left out with all that follows. Answers the bytes written (all of
// utf8Length(src) when they fit); nothing follows them.
size_t writeUtf8(std::u16string_view src, char* out, size_t capacity);

// Length up to the first NUL.
size_t length(const char16_t* text);

}  // namespace pellix::utf
