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
// One line per record: backslashes and line breaks of a text escaped.
std::string escaped(const std::string& text);

}  // namespace pellix::host
