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

// Writes ASCII character `c` of an element text at `to` as pugixml writes it outside
// attributes: the three markup characters by name, the control characters but tab, line feed
// and carriage return by two-digit reference, the rest as it is. Answers the end; at most five
// units.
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
    } else if (c == '\t' || c == '\n' || c == '\r') {
        *to++ = c;
    } else {
        *to++ = u'&';
        *to++ = u'#';
        *to++ = static_cast<char16_t>(u'0' + c / 10);
        *to++ = static_cast<char16_t>(u'0' + c % 10);
        *to++ = u';';
    }
    return to;
}
