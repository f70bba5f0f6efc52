// UTF-8 <-> UTF-16 for the host tool. It reaches the library only through its nine exports;
// the text codec and the formatter are the library's own utilities, linked in statically.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace pellix::host {

std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(const char16_t* utf16);
// printf-style formatting of the library's UTF-16 log formats ("%s" takes UTF-16 text).
std::string formatLog(const char16_t* format, va_list args);
// A text as it may reach a terminal, on one line: a backslash doubled; line feed, carriage
// return and tab as \n, \r, \t; every other C0 control and DEL as \xHH; the C1 controls and
// the characters that change the direction of text (embeddings, overrides, isolates, marks) as
// \uHHHH; a byte that is not part of well-formed UTF-8 as \xHH. The rest stays as it is.
std::string escaped(std::string_view text);

}  // namespace pellix::host
