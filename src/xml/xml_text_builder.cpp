#include "xml/xml_text_builder.h"

#include <algorithm>
#include <array>

#include "util/utf_codec.h"
#include "xml/xml_text_writer.h"

namespace {

// Room that writing a tag's name takes: a ready-made name is copied whole.
size_t nameRoom(const XmlTag& name) { return std::max(name.name().size(), XmlTag::kUnits); }

// The bytes of a UTF-8 text that are written as they are: the plain ASCII characters. NUL,
// the other control characters, the markup characters and every byte of a longer sequence
// take the slow way.
constexpr auto kPlainByte = [] {
    std::array<bool, 256> plain{};
    for (unsigned c = 0; c < 0x80; ++c) {
        plain[c] = kPlainTextCharacter[c];
    }
    return plain;
}();

}  // namespace

void XmlTextBuilder::open(const XmlTag& name) {
    char16_t* to = sink_.reserve(nameRoom(name) + 2);
    if (startTagOpen_) {
        *to++ = u'>';
    }
    *to++ = u'<';
    sink_.commit(name.putName(to));
    startTagOpen_ = true;
}

void XmlTextBuilder::close(const XmlTag& name) {
    char16_t* to = sink_.reserve(nameRoom(name) + 3);
    if (startTagOpen_) {
        startTagOpen_ = false;
        *to++ = u'/';
        *to++ = u'>';
    } else {
        to = name.putEndTag(to);
    }
    sink_.commit(to);
}

char16_t* XmlTextBuilder::startElement(const XmlTag& name, bool empty, size_t textUnits) {
    char16_t* to = sink_.reserve(2 * nameRoom(name) + 6 + textUnits);
    if (startTagOpen_) {
        startTagOpen_ = false;
        *to++ = u'>';
    }
    *to++ = u'<';
    to = name.putName(to);
    if (empty) {
        *to++ = u'/';
        *to++ = u'>';
        sink_.commit(to);
        return nullptr;
    }
    *to++ = u'>';
    return to;
}

void XmlTextBuilder::endElement(const XmlTag& name, char16_t* to) {
    sink_.commit(name.putEndTag(to));
}

void XmlTextBuilder::element(const XmlTag& name, std::u16string_view text) {
    size_t end = text.find(u'\0');
    if (end != std::u16string_view::npos) {
        text = text.substr(0, end);
    }
    // No text unit gives more than five.
    char16_t* to = startElement(name, text.empty(), text.size() * 5);
    if (to == nullptr) {
        return;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t unit = text[i];
        if (unit < 0x80) {
            to = putTextCharacter(static_cast<unsigned char>(unit), to);
        } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() &&
                   text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            *to++ = unit;
            *to++ = text[++i];
        } else if ((unit >= 0xD800 && unit <= 0xDFFF) || isXmlNonCharacter(unit)) {
            *to++ = u'\uFFFD';
        } else {
            *to++ = unit;
        }
    }
    endElement(name, to);
}

void XmlTextBuilder::elementUtf8(const XmlTag& name, std::string_view text) {
    if (text.empty() || text[0] == '\0') {
        startElement(name, true, 0);
        return;
    }
    // Plain ASCII is escaped as it is read; at the first other byte what was written is
    // dropped and the text goes through the codec.
    char16_t* const start = startElement(name, false, text.size() * 5);
    char16_t* to = start;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (kPlainByte[byte]) {
            *to++ = byte;
            continue;
        }
        if (byte == 0) {
            break;
        }
        if (byte >= 0x80) {
            // Back to before "<name>"; a parent's ">" written on the way stays.
            sink_.commit(start - name.name().size() - 2);
            wide_.clear();
            pellix::utf::appendUtf16(text, wide_);
            element(name, wide_);
            return;
        }
        to = putTextCharacter(byte, to);
    }
    endElement(name, to);
}
