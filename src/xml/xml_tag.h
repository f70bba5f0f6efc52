// An element name as XmlTextBuilder writes it. A short name (the usual case) carries its UTF-16
// end tag "</name>" ready made, so that a tag costs one copy of fixed size; made constexpr, it is
// built when the program is. A longer name is written unit by unit.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

class XmlTag {
public:
    // Units of the ready-made form: "</", the name, ">", then padding.
    static constexpr size_t kUnits = 24;
    static constexpr size_t kMaxReadyName = kUnits - 3;

    // `name` is an ASCII XML name and must outlive the tag.
    constexpr XmlTag(std::string_view name) : name_(name) {  // NOLINT: implicit by design
        if (name.size() > kMaxReadyName) {
            return;
        }
        ready_ = true;
        endTag_[0] = u'<';
        endTag_[1] = u'/';
        for (size_t i = 0; i < name.size(); ++i) {
            endTag_[2 + i] = static_cast<unsigned char>(name[i]);
        }
        endTag_[2 + name.size()] = u'>';
    }
    constexpr XmlTag(const char* name) : XmlTag(std::string_view(name)) {}  // NOLINT

    std::string_view name() const { return name_; }

    // Writes the name at `to` and answers the end. For a ready-made name it writes kUnits units
    // in all: room for them must have been made.
    char16_t* putName(char16_t* to) const {
        if (ready_) {
            std::memcpy(to, endTag_ + 2, (kUnits - 2) * sizeof(char16_t));
            return to + name_.size();
        }
        for (const char c : name_) {
            *to++ = static_cast<unsigned char>(c);
        }
        return to;
    }
    // Writes "</name>" at `to`, with the same room as putName.
    char16_t* putEndTag(char16_t* to) const {
        if (ready_) {
            std::memcpy(to, endTag_, kUnits * sizeof(char16_t));
            return to + name_.size() + 3;
        }
        *to++ = u'<';
        *to++ = u'/';
        to = putName(to);
        *to++ = u'>';
        return to;
    }

private:
    std::string_view name_;
    bool ready_ = false;
    char16_t endTag_[kUnits] = {};
};
