#include "xml/xml_text_builder.h"

#include <algorithm>

#include "xml/xml_text_writer.h"

void XmlTextBuilder::open(std::string_view name) {
    endStartTag();
    char16_t* to = room(name.size() + 1);
    *to = u'<';
    used_ += 1;
    putAscii(name);
    startTagOpen_ = true;
}

void XmlTextBuilder::close(std::string_view name) {
    if (startTagOpen_) {
        startTagOpen_ = false;
        putAscii("/>");
        return;
    }
    putAscii("</");
    putAscii(name);
    putAscii(">");
}

void XmlTextBuilder::element(std::string_view name, std::u16string_view text) {
    size_t end = text.find(u'\0');
    if (end != std::u16string_view::npos) {
        text = text.substr(0, end);
    }
    open(name);
    if (!text.empty()) {
        endStartTag();
        // No unit gives more than five.
        char16_t* const begin = room(text.size() * 5);
        char16_t* to = begin;
        for (size_t i = 0; i < text.size(); ++i) {
            char16_t unit = text[i];
            if (unit < 0x80) {
                to = putTextCharacter(static_cast<unsigned char>(unit), to);
            } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() &&
                       text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                *to++ = unit;
                *to++ = text[++i];
            } else if (unit >= 0xD800 && unit <= 0xDFFF) {
                *to++ = u'\uFFFD';
            } else {
                *to++ = unit;
            }
        }
        used_ += static_cast<size_t>(to - begin);
    }
    close(name);
}

char16_t* XmlTextBuilder::room(size_t units) {
    if (used_ + units > out_.size()) {
        out_.resize(std::max(out_.size() * 2, used_ + units + 256));
    }
    return out_.data() + used_;
}

void XmlTextBuilder::putAscii(std::string_view text) {
    char16_t* to = room(text.size());
    for (char c : text) {
        *to++ = static_cast<unsigned char>(c);
    }
    used_ += text.size();
}

void XmlTextBuilder::endStartTag() {
    if (startTagOpen_) {
        startTagOpen_ = false;
        putAscii(">");
    }
}
