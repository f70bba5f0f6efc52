/*
 * Adds the well-formedness checks that pugixml's parse leaves out, in two stages that
 * XMLParser::initWithXMLString runs around it. Before the parse, keepsXmlCharacterRules scans the
 * raw text construct by construct, since characters, references and comment contents can only be
 * judged as written. After it, hasWellFormedNames walks the tree for invalid names and repeated
 * attributes. A construct that is never closed is skipped to the end of the text and left for the
 * parser to judge.
 */
#include "xml/xml_well_formed.h"

#include <algorithm>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "xml/xml_names.h"

namespace {

constexpr size_t npos = std::u16string_view::npos;

// The gap from 0xD800 to 0xDFFF leaves out surrogates, so a reference such as "&#xD800;" is
// refused as well.
bool isXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool holdsOnlyXmlChars(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // A proper pair encodes U+10000 to U+10FFFF, all of which XML allows, so its value
            // need not be computed.
            ++i;
        } else if ((unit >= 0xD800 && unit <= 0xDFFF) || !isXmlChar(unit)) {
            return false;
        }
    }
    return true;
}

bool isDigit(char16_t c, bool hex) {
    return (c >= u'0' && c <= u'9') || (hex && ((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')));
}

// The reference at `at` (an '&'): its length when it names a predefined entity or a character
// that XML can hold, else 0.
size_t referenceLength(std::u16string_view text, size_t at) {
    // The semicolon may lie far beyond a stray '&'; the text between then matches no entity name
    // and fails the digit check.
    const size_t end = text.find(u';', at);
    if (end == npos) return 0;
    const std::u16string_view body = text.substr(at + 1, end - at - 1);
    if (body == u"amp" || body == u"lt" || body == u"gt" || body == u"quot" || body == u"apos") {
        return end - at + 1;
    }
    if (body.size() < 2 || body[0] != u'#') return 0;
    // Only a lower-case x marks hexadecimal; in "&#X41;" the X is taken for a decimal digit and
    // refused.
    const bool hex = body[1] == u'x';
    const std::u16string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    char32_t value = 0;
    for (char16_t c : digits) {
        if (!isDigit(c, hex)) return 0;
        // Setting bit 0x20 lower-cases a letter: 'F' becomes 'f', 5 past 'a', hence 15.
        const unsigned digit = c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10;
        value = value * (hex ? 16 : 10) + digit;
        // Checked after each digit, so a long run of digits cannot overflow: the value is at most
        // 0x10FFFF before the next multiplication by 16.
        if (value > 0x10FFFF) return 0;
    }
    return isXmlChar(value) ? end - at + 1 : 0;
}

// Reads a start or end tag from its '<' at `at`; answers the position after its '>', npos when
// an attribute value breaks the rules (the parser judges the rest).
size_t skipTag(std::u16string_view text, size_t at) {
    // The quote that opened the current value, or 0 outside one. Inside a value '>' does not end
    // the tag, and the other kind of quote is plain text.
    char16_t quote = 0;
    for (size_t i = at + 1; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else if (c == u'<') {
                return npos;
            } else if (c == u'&') {
                const size_t length = referenceLength(text, i);
                if (length == 0) return npos;
                // One less than the length, because the loop adds one.
                i += length - 1;
            }
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'>') {
            return i + 1;
        }
    }
    return text.size();
}

// The position after the `close` that ends the construct opened at `at`, or the text's end.
size_t skipPast(std::u16string_view text, size_t at, std::u16string_view close) {
    const size_t end = text.find(close, at);
    return end == npos ? text.size() : end + close.size();
}

// A document type declaration, internal subset and quoted texts included.
size_t skipDoctype(std::u16string_view text, size_t at) {
    // In <!DOCTYPE a [<!ENTITY b "]>">]> the quoted "]>" is ignored, the next '>' stands at depth
    // 1, and only the last one, back at depth 0, ends the declaration.
    char16_t quote = 0;
    int brackets = 0;
    for (size_t i = at; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'[') {
            ++brackets;
        } else if (c == u']') {
            --brackets;
        } else if (c == u'>' && brackets <= 0) {
            return i + 1;
        }
    }
    return text.size();
}

}  // namespace

bool keepsXmlCharacterRules(std::u16string_view text) {
    if (!holdsOnlyXmlChars(text)) return false;
    size_t i = 0;
    while (i < text.size()) {
        const std::u16string_view rest = text.substr(i);
        // The longer openings are tested before "<!", which would otherwise take comments and
        // CDATA sections for a document type declaration.
        if (rest.starts_with(u"<!--")) {
            const size_t end = text.find(u"--", i + 4);
            // The first "--" must belong to the closing "-->", so "<!-- a--b -->" and "<!-- a
            // --->" are both refused.
            if (end != npos && !text.substr(end).starts_with(u"-->")) return false;
            i = skipPast(text, i + 4, u"-->");
        } else if (rest.starts_with(u"<![CDATA[")) {
            i = skipPast(text, i + 9, u"]]>");
        } else if (rest.starts_with(u"<?")) {
            i = skipPast(text, i + 2, u"?>");
        } else if (rest.starts_with(u"<!")) {
            i = skipDoctype(text, i + 2);
        } else if (rest[0] == u'<') {
            i = skipTag(text, i);
            if (i == npos) return false;
        } else if (rest[0] == u'&') {
            const size_t length = referenceLength(text, i);
            if (length == 0) return false;
            i += length;
        } else if (rest.starts_with(u"]]>")) {
            // XML forbids this sequence in plain text; the one that ends a CDATA section was
            // consumed above.
            return false;
        } else {
            ++i;
        }
    }
    return true;
}

bool hasWellFormedNames(const pugi::xml_node& node) {
    // Views into the document's own name strings, reused for each element; they hold because the
    // walk changes nothing.
    std::vector<std::string_view> names;
    for (pugi::xml_node element = node.first_child(); element;) {
        if (element.type() == pugi::node_element) {
            if (!isXmlName(element.name())) return false;
            names.clear();
            for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
                if (!isXmlName(a.name())) return false;
                names.emplace_back(a.name());
            }
            // Sorting puts equal names side by side, so one pass finds a repeat: b, a, b becomes
            // a, b, b.
            std::sort(names.begin(), names.end());
            if (std::adjacent_find(names.begin(), names.end()) != names.end()) return false;
            if (element.first_child()) {
                element = element.first_child();
                continue;
            }
        }
        // Climbs to the nearest ancestor with a next sibling; arriving back at the starting node
        // means the whole tree has passed. No recursion, so depth costs no stack.
        while (!element.next_sibling()) {
            element = element.parent();
            if (!element || element == node) return true;
        }
        element = element.next_sibling();
    }
    return true;
}
