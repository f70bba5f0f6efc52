// Member lookup as the notification payloads are read: names that differ only in the case of
// ASCII letters are one member, holding the value written last under the name written first.
#pragma once

#include <cstddef>
#include <string_view>

namespace Json {
class Value;
}

constexpr char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when a and b are equal with A-Z folded to a-z.
constexpr bool foldedEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (foldAscii(a[i]) != foldAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// Byte order of a and b (unsigned) with A-Z folded to a-z; a name before every longer name that
// begins with it.
constexpr bool foldedLess(std::string_view a, std::string_view b) {
    size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        auto x = static_cast<unsigned char>(foldAscii(a[i]));
        auto y = static_cast<unsigned char>(foldAscii(b[i]));
        if (x != y) {
            return x < y;
        }
    }
    return a.size() < b.size();
}

inline constexpr size_t kMaxFoldedNames = 8;

// Sets found[i] to the value of the member of `object` whose name is exactly names[i], or null
// when there is none. At most kMaxFoldedNames names, which differ from each other even when
// folded. `document` is the
// text the object was parsed from: it decides which of two case variants was written first.
void findFoldedMembers(const Json::Value& object, std::string_view document,
                       const std::string_view* names, size_t count, const Json::Value** found);
