// Serialises a document as UTF-16 text straight from its nodes, byte for byte as pugixml's raw
// save without declaration writes it, for the documents this library builds: elements without
// attributes, and text.
#pragma once

#include <array>
#include <string>

#include <pugixml.hpp>

// Appends the children of `document` to `out`. False, with `out` holding a partial text, when
// the tree holds anything else (attributes, comments, CDATA, declarations, ...) or a name or
// text that is not well-formed UTF-8: pugixml's own writer is the reference for those.
bool appendXmlText(const pugi::xml_node& document, std::u16string& out);

// The ASCII characters that an element text shows as they are.
inline constexpr auto kPlainTextCharacter = [] {
    std::array<bool, 128> plain{};
    for (unsigned c = 0x20; c < 0x80; ++c) {
        plain[c] = c != '&' && c != '<' && c != '>';
    }
    return plain;
}();

// U+FFFE and U+FFFF, which no XML document may hold.
inline bool isXmlNonCharacter(char16_t unit) { return unit >= 0xFFFE; }

// Writes ASCII character `c` of an element text at `to` as pugixml writes it outside
// attributes, except where that would not be well-formed XML or would not read back the same:
// the three markup characters by name, tab and line feed as they are, carriage return by
// reference (a parser would read a raw one as a line feed), the other control characters,
// which XML cannot hold, as U+FFFD; the rest as it is. Answers the end; at most five units.
inline char16_t* putTextCharacter(unsigned char c, char16_t* to) {
    auto put = [&to](const char* text) {
        while (*text != 0) {
            *to++ = static_cast<unsigned char>(*text++);
        }
    };
    if (kPlainTextCharacter[c]) {
        *to++ = c;
    } else if (c == '&') {
        put("&amp;");
    } else if (c == '<') {
        put("&lt;");
    } else if (c == '>') {
        put("&gt;");
    } else if (c == '\t' || c == '\n') {
        *to++ = c;
    } else if (c == '\r') {
        put("&#13;");
    } else {
        *to++ = u'\uFFFD';
    }
    return to;
}

// Makes text that pugixml's writer gave well-formed and faithful in the same way: raw carriage
// returns (only text content holds them) by reference, the references it writes for control
// characters, non-characters and lone surrogates as U+FFFD.
void makeWellFormed(std::u16string& text);
