#include "xml/xml_text_writer.h"

#include <cstring>

#include "xml/utf16_sink.h"

namespace {

// Writes the UTF-16 form of the well-formed UTF-8 sequence that starts at `text`; returns the
// bytes read, or 0 for an ill-formed sequence. At most one unit per byte read.
size_t putCodePoint(const unsigned char* text, char16_t*& to) {
    unsigned char lead = text[0];
    if (lead >= 0xC2 && lead <= 0xDF) {
        if ((text[1] & 0xC0) != 0x80) {
            return 0;
        }
        *to++ = static_cast<char16_t>(((lead & 0x1F) << 6) | (text[1] & 0x3F));
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        if (text[1] < low || text[1] > high || (text[2] & 0xC0) != 0x80) {
            return 0;
        }
        *to++ = static_cast<char16_t>(((lead & 0x0F) << 12) | ((text[1] & 0x3F) << 6) |
                                      (text[2] & 0x3F));
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        if (text[1] < low || text[1] > high || (text[2] & 0xC0) != 0x80 ||
            (text[3] & 0xC0) != 0x80) {
            return 0;
        }
        char32_t c = (static_cast<char32_t>(lead & 0x07) << 18) |
                     (static_cast<char32_t>(text[1] & 0x3F) << 12) |
                     (static_cast<char32_t>(text[2] & 0x3F) << 6) | (text[3] & 0x3F);
        c -= 0x10000;
        *to++ = static_cast<char16_t>(0xD800 + (c >> 10));
        *to++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        return 4;
    }
    return 0;
}

// `prefix` (ASCII, at most 2 units), the name, then `suffix` (at most 2 units).
bool putName(Utf16Sink& sink, const char* prefix, const char* name, const char* suffix) {
    size_t length = std::strlen(name);
    char16_t* to = sink.reserve(length + 4);
    while (*prefix != 0) {
        *to++ = static_cast<unsigned char>(*prefix++);
    }
    const auto* at = reinterpret_cast<const unsigned char*>(name);
    while (*at != 0) {
        if (*at < 0x80) {
            *to++ = *at++;
            continue;
        }
        size_t used = putCodePoint(at, to);
        if (used == 0) {
            return false;
        }
        at += used;
    }
    while (*suffix != 0) {
        *to++ = static_cast<unsigned char>(*suffix++);
    }
    sink.commit(to);
    return true;
}

// Text as pugixml escapes it outside attributes.
bool putEscaped(Utf16Sink& sink, const char* text) {
    size_t length = std::strlen(text);
    // No byte gives more than five units.
    char16_t* to = sink.reserve(length * 5);
    const auto* at = reinterpret_cast<const unsigned char*>(text);
    while (*at != 0) {
        unsigned char c = *at;
        if (c >= 0x80) {
            size_t used = putCodePoint(at, to);
            if (used == 0) {
                return false;
            }
            at += used;
            continue;
        }
        ++at;
        to = putTextCharacter(c, to);
    }
    sink.commit(to);
    return true;
}

}  // namespace

bool appendXmlText(const pugi::xml_node& document, std::u16string& out) {
    Utf16Sink sink(out);
    // Iterative, so that a deep document loaded from text cannot exhaust the stack.
    pugi::xml_node node = document.first_child();
    while (node) {
        switch (node.type()) {
            case pugi::node_element:
                if (node.first_attribute()) {
                    return false;
                }
                if (node.first_child()) {
                    if (!putName(sink, "<", node.name(), ">")) {
                        return false;
                    }
                    node = node.first_child();
                    continue;
                }
                if (!putName(sink, "<", node.name(), "/>")) {
                    return false;
                }
                break;
            case pugi::node_pcdata:
                if (!putEscaped(sink, node.value())) {
                    return false;
                }
                break;
            default:
                return false;
        }
        while (!node.next_sibling()) {
            node = node.parent();
            if (!node || node == document) {
                return true;
            }
            putName(sink, "</", node.name(), ">");
        }
        node = node.next_sibling();
    }
    return true;
}
