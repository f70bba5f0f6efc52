// The one UTF-8 decoder of the tree: what a well-formed sequence is (no overlong forms, no
// surrogates, nothing above U+10FFFF) and what it stands for. Header-only, so that the bus
// libraries share it without linking the wrapper's code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pellix::utf {

struct Utf8Sequence {
    char32_t code;    // the code point when valid, else U+FFFD
    uint32_t length;  // bytes of the sequence when valid, else of its maximal ill-formed
                      // subpart (at least one): what one U+FFFD stands for
    bool valid;
};

// Decodes the sequence that begins at `p`, reading nothing at or past `end`. REQUIRES: p < end.
inline Utf8Sequence decodeUtf8(const unsigned char* p, const unsigned char* end) {
    constexpr char32_t kReplacement = 0xFFFD;
    const unsigned lead = p[0];
    if (lead < 0x80) return {lead, 1, true};
    const auto available = static_cast<size_t>(end - p);
    const auto continues = [&](size_t at) { return at < available && (p[at] & 0xC0) == 0x80; };
    if (lead < 0xE0) {
        if (lead < 0xC2 || !continues(1)) return {kReplacement, 1, false};
        return {(char32_t(lead & 0x1F) << 6) | (p[1] & 0x3Fu), 2, true};
    }
    // The second byte's range rules out overlong forms, surrogates and code points above
    // U+10FFFF.
    if (lead < 0xF0) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        if (available < 2 || p[1] < low || p[1] > high) return {kReplacement, 1, false};
        if (!continues(2)) return {kReplacement, 2, false};
        return {(char32_t(lead & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3Fu), 3,
                true};
    }
    if (lead < 0xF5) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        if (available < 2 || p[1] < low || p[1] > high) return {kReplacement, 1, false};
        if (!continues(2)) return {kReplacement, 2, false};
        if (!continues(3)) return {kReplacement, 3, false};
        return {(char32_t(lead & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
                    (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3Fu),
                4, true};
    }
    return {kReplacement, 1, false};
}

}  // namespace pellix::utf
