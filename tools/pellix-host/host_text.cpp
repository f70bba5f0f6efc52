/*
 * Carries text between the library's UTF-16 and the tool's UTF-8 and makes it fit for one-line
 * output.
 */
#include "host_text.h"

#include "util/utf_codec.h"
#include "util/wide_format.h"

namespace pellix::host {

std::u16string toUtf16(std::string_view in) {
    std::u16string out;
    utf::appendUtf16(in, out);
    return out;
}

std::string toUtf8(const char16_t* in) {
    std::string out;
    // Null gives "", so printMessage can pass message fields unchecked.
    if (in != nullptr) utf::appendUtf8(std::u16string_view(in, utf::length(in)), out);
    return out;
}

std::string formatLog(const char16_t* format, va_list args) {
    return toUtf8(pellix::formatWide(format, args).c_str());
}

std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Doubled, so that a typed \n differs from an escaped line break.
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out.push_back(c);
    }
    return out;
}

}  // namespace pellix::host
