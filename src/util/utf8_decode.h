// The one UTF-8 decoder of the tree: what a well-formed sequence is (no overlong forms, no
// surrogates, nothing above U+10FFFF) and what it stands for. Header-only, so that the bus
// libraries share it without linking the wrapper's code.
#pragma once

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
    const unsigned lead = p[0];
    if (lead < 0x80) return {lead, 1, true};
    uint32_t need;
    char32_t code;
    unsigned low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        code = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {0xFFFD, 1, false};
    }
    uint32_t got = 0;
    for (const unsigned char* q = p + 1; got < need && q < end; ++q) {
        const unsigned b = *q;
        if (got == 0 ? (b < low || b > high) : (b & 0xC0) != 0x80) break;
        code = (code << 6) | (b & 0x3F);
        ++got;
    }
    if (got == need) return {code, need + 1, true};
    return {0xFFFD, got + 1, false};
}

}  // namespace pellix::utf
