/*
 * Turns a pugixml tree into UTF-16 text by walking it in document order and writing each tag and
 * text through a sink on the caller's string. The walk gives up at the first node it cannot
 * reproduce; XMLParser::getXMLString then clears the partial text, lets pugixml write the document
 * and passes the result through makeWellFormed. Both routes apply the same replacements for
 * carriage returns and for what XML cannot hold, so the caller need not know which one ran.
 */
#include "xml/xml_text_writer.h"

#include <cstring>

#include "util/utf8_decode.h"
#include "xml/utf16_sink.h"

namespace {

// Writes the UTF-16 form of the well-formed UTF-8 sequence that starts at `text` (before
// `end`), U+FFFE and U+FFFF as U+FFFD since XML cannot hold them; returns the bytes read, or 0
// for an ill-formed sequence. At most one unit per byte read.
size_t putCodePoint(const unsigned char* text, const unsigned char* end, char16_t*& to) {
    const pellix::utf::Utf8Sequence sequence = pellix::utf::decodeUtf8(text, end);
    if (!sequence.valid) {
        return 0;
    }
    char32_t c = sequence.code;
    if (c < 0x10000) {
        *to++ = isXmlNonCharacter(static_cast<char16_t>(c)) ? u'\uFFFD' : static_cast<char16_t>(c);
    } else {
        // A surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give 0xD83D and
        // lower ten bits 0x200 give 0xDE00. The UTF-8 form took four bytes, so two units stay
        // within the reserved room.
        c -= 0x10000;
        *to++ = static_cast<char16_t>(0xD800 + (c >> 10));
        *to++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
    return sequence.length;
}

// `prefix` (ASCII, at most 2 units), the name, then `suffix` (at most 2 units).
bool putName(Utf16Sink& sink, const char* prefix, const char* name, const char* suffix) {
    size_t length = std::strlen(name);
    // A name byte gives at most one unit, and the four extra units hold the longest prefix and
    // suffix.
    char16_t* to = sink.reserve(length + 4);
    while (*prefix != 0) {
        *to++ = static_cast<unsigned char>(*prefix++);
    }
    const auto* at = reinterpret_cast<const unsigned char*>(name);
    const auto* const end = at + length;
    while (*at != 0) {
        if (*at < 0x80) {
            *to++ = *at++;
            continue;
        }
        size_t used = putCodePoint(at, end, to);
        if (used == 0) {
            // Leaving before commit keeps the unfinished tag out of what the sink has been told is
            // written.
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
    const auto* const end = at + length;
    while (*at != 0) {
        unsigned char c = *at;
        if (c >= 0x80) {
            size_t used = putCodePoint(at, end, to);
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
                    // The end tag is written later, when the climb below comes back to this
                    // element.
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
        // A finished node without a next sibling finishes its parent too. For <a><b/></a>, b has
        // no sibling, so the climb writes </a>, then reaches the document and ends.
        while (!node.next_sibling()) {
            node = node.parent();
            if (!node || node == document) {
                return true;
            }
            // The result can be ignored: the same name was already decoded for the start tag.
            putName(sink, "</", node.name(), ">");
        }
        node = node.next_sibling();
    }
    return true;
}

void makeWellFormed(std::u16string& text) {
    std::u16string out;
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char16_t unit = text[i];
        // A reference survives the next parse, which would turn a raw carriage return into a line
        // feed.
        if (unit == u'\r') {
            out += u"&#13;";
        } else if (unit == u'&' && i + 4 < n && text[i + 1] == u'#' && text[i + 2] >= u'0' &&
                   text[i + 2] <= u'3' && text[i + 3] >= u'0' && text[i + 3] <= u'9' &&
                   text[i + 4] == u';') {
            // pugixml's two-digit reference to a control character.
            const int c = (text[i + 2] - u'0') * 10 + (text[i + 3] - u'0');
            // "&#10;" gives 10 and is kept; "&#07;" gives 7 and shrinks to one U+FFFD. A literal
            // "&#07;" in an element's text arrives as "&amp;#07;" and does not match.
            if (c == '\t' || c == '\n' || c == '\r' || c >= 0x20) {
                out.append(text, i, 5);
            } else {
                out += u'\uFFFD';
            }
            // The loop's own step passes the fifth unit.
            i += 4;
        } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 &&
                   text[i + 1] <= 0xDFFF) {
            out += unit;
            out += text[++i];
        } else if ((unit >= 0xD800 && unit <= 0xDFFF) || isXmlNonCharacter(unit)) {
            out += u'\uFFFD';
        } else {
            out += unit;
        }
    }
    text.swap(out);
}
