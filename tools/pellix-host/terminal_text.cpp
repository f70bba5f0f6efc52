/*
 * Converts text between UTF-8 and UTF-16, formats log texts and makes any bytes printable on one
 * line. formatLog formats in UTF-16 and passes the result through toUtf8. escaped works from the
 * front of the text: sequenceAt decodes one character, the code point decides how it is written,
 * and the bytes used are cut off before the next round.
 */
#include "terminal_text.h"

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
    // A null pointer gives an empty string.
    if (in != nullptr) utf::appendUtf8(std::u16string_view(in, utf::length(in)), out);
    return out;
}

std::string formatLog(const char16_t* format, va_list args) {
    return toUtf8(pellix::formatWide(format, args).c_str());
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` and its code point; 0 when
// none starts there.
size_t sequenceAt(std::string_view text, char32_t& point) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    // Read without a check, so `text` must not be empty; the loop in escaped sees to that.
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        point = lead;
        return 1;
    }
    size_t length = 0;
    char32_t min = 0;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80, point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800, point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000, point = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        point = (point << 6) | (byte(i) & 0x3F);
    }
    // Refuses what the lead byte alone lets through: E0 80 80 decodes to 0, below 0x800; ED A0 80
    // is the surrogate D800; F4 90 80 80 is 0x110000.
    if (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
    return length;
}

// C1 controls, and the invisible characters that reorder what a terminal shows after them.
bool isShownAsCodePoint(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
    static const char kDigits[] = "0123456789abcdef";
    out += prefix;
    // Highest digit first, zeros kept: 0x9b with four digits gives 009b.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

}  // namespace

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t point = 0;
        const size_t length = sequenceAt(text, point);
        if (length == 0) {
            appendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
            // Skips one byte, not a whole supposed sequence, so that a valid character right after
            // a broken one is still shown.
            text.remove_prefix(1);
            continue;
        }
        // Doubled so that a typed backslash and n cannot be mistaken for an escaped line feed.
        if (point == '\\') out += "\\\\";
        else if (point == '\n') out += "\\n";
        else if (point == '\r') out += "\\r";
        else if (point == '\t') out += "\\t";
        else if (point < 0x20 || point == 0x7F) appendHex(out, "\\x", static_cast<unsigned>(point), 2);
        else if (isShownAsCodePoint(point)) appendHex(out, "\\u", static_cast<unsigned>(point), 4);
        else out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace pellix::host
