// UTF-16 <-> UTF-8 for the system calls of the POSIX platform layer, over the library's one
// codec: invalid sequences become U+FFFD, and a text ends at its first NUL, as a C string
// handed to the system would.
#pragma once

#include <string>
#include <string_view>

#include "util/utf_codec.h"

namespace pellix::platform {

inline std::string toUtf8(std::u16string_view text) {
    std::string out;
    utf::appendUtf8(text, out);
    return out;
}

inline std::u16string toUtf16(std::string_view text) {
    std::u16string out;
    utf::appendUtf16(text, out);
    return out;
}

}  // namespace pellix::platform
