/*
 * Tells whether a text is a well-formed XML name, for UTF-16 and for UTF-8 input. Both overloads
 * decode one code point at a time and share the same two character tests, the stricter one for the
 * first character.
 */
#include "xml/xml_names.h"

#include <cstring>

#include "util/utf8_decode.h"

namespace {

bool isNameStart(char32_t c) {
    return c == U':' || c == U'_' || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

// Everything that may start a name may also continue it, but not the reverse: "a1" passes, "1a"
// does not.
bool isNameChar(char32_t c) {
    return isNameStart(c) || c == U'-' || c == U'.' || (c >= U'0' && c <= U'9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

bool isXmlName(std::u16string_view name) {
    if (name.empty()) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        const bool first = i == 0;
        char32_t c = name[i];
        // An unpaired surrogate stays as it is and falls in no accepted range, so the name is
        // refused. The pair D83D DE00 gives 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
            name[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            ++i;
        }
        if (!(first ? isNameStart(c) : isNameChar(c))) {
            return false;
        }
    }
    return true;
}

// `name` must not be null, and malformed UTF-8 refuses the name.
bool isXmlName(const char* name) {
    const auto* at = reinterpret_cast<const unsigned char*>(name);
    const auto* const end = at + std::strlen(name);
    if (at == end) {
        return false;
    }
    for (bool first = true; at < end; first = false) {
        const pellix::utf::Utf8Sequence sequence = pellix::utf::decodeUtf8(at, end);
        if (!sequence.valid || !(first ? isNameStart(sequence.code) : isNameChar(sequence.code))) {
            return false;
        }
        at += sequence.length;
    }
    return true;
}
