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

// Length up to the first NUL.
size_t length(const char16_t* text);

}  // namespace pellix::utf
