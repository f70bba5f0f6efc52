#include "util/utf_codec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/utf8_decode.h"

namespace pellix::utf {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void putUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void putUtf16(char32_t c, std::u16string& out) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// Texts on the bus are mostly ASCII: a run of it is copied in one widening or narrowing loop
// instead of a push_back per character. Stops at the first NUL or non-ASCII unit.
//
// The run is found eight bytes at a time: a word holds only ASCII without NUL when no unit has
// a bit above 0x7F set and none is zero (the borrow of "unit - 1" shows a zero unit).
template <typename From>
bool plainWord(uint64_t word);
template <>
bool plainWord<char>(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHigh = 0x8080808080808080u;
    return (word & kHigh) == 0 && ((word - kOnes) & ~word & kHigh) == 0;
}
template <>
bool plainWord<char16_t>(uint64_t word) {
    constexpr uint64_t kOnes = 0x0001000100010001u;
    constexpr uint64_t kAboveAscii = 0xFF80FF80FF80FF80u;
    constexpr uint64_t kTop = 0x8000800080008000u;
    return (word & kAboveAscii) == 0 && ((word - kOnes) & ~word & kTop) == 0;
}

// The units of `src` that start its plain ASCII run without NUL, counted sixteen bytes a step
// where SSE2 is there (a unit is plain when it has no bit of 0xFF80 and is not zero); `*ended`
// when the run stops before `count`. Without SSE2: 0, and the word loops below count.
template <typename From>
size_t plainBlocks(const From* src, size_t count, bool* ended) {
    size_t run = 0;
    *ended = false;
#if defined(__SSE2__)
    constexpr size_t kPerBlock = 16 / sizeof(From);
    const __m128i zero = _mm_setzero_si128();
    for (; run + kPerBlock <= count; run += kPerBlock) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + run));
        unsigned outside = 0;
        if constexpr (sizeof(From) == 1) {
            outside = unsigned(_mm_movemask_epi8(block) | _mm_movemask_epi8(_mm_cmpeq_epi8(block, zero)));
        } else {
            const __m128i high = _mm_and_si128(block, _mm_set1_epi16(static_cast<short>(0xFF80)));
            const __m128i plain = _mm_andnot_si128(_mm_cmpeq_epi16(block, zero), _mm_cmpeq_epi16(high, zero));
            outside = ~unsigned(_mm_movemask_epi8(plain)) & 0xFFFFu;
        }
        if (outside != 0) {
            *ended = true;
            return run + size_t(__builtin_ctz(outside)) / sizeof(From);
        }
    }
#else
    (void)src;
    (void)count;
#endif
    return run;
}

// Copies `count` plain ASCII units, widened or narrowed, sixteen a step where SSE2 is there.
template <typename From, typename To>
void copyPlain(const From* __restrict src, To* __restrict out, size_t count) {
    size_t k = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; k + 16 <= count; k += 16) {
        if constexpr (sizeof(From) == 1) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_unpacklo_epi8(bytes, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 8), _mm_unpackhi_epi8(bytes, zero));
        } else {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k + 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(low, high));
        }
    }
#endif
    for (; k < count; ++k) out[k] = static_cast<To>(src[k]);
}

template <typename From, typename To, typename Unit>
size_t appendAsciiRun(const From* src, size_t count, std::basic_string<To>& out) {
    const auto plain = [](From c) { return static_cast<Unit>(static_cast<Unit>(c) - 1) < 0x7F; };
    constexpr size_t kPerWord = sizeof(uint64_t) / sizeof(From);
    bool ended = false;
    size_t run = plainBlocks(src, count, &ended);
    if (ended) count = run;
    uint64_t words[2] = {0, 0};
    for (; run + 2 * kPerWord <= count; run += 2 * kPerWord) {  // two words a step
        std::memcpy(words, src + run, sizeof words);
        if (!plainWord<From>(words[0]) || !plainWord<From>(words[1])) break;
    }
    for (; run + kPerWord <= count; run += kPerWord) {
        std::memcpy(words, src + run, sizeof words[0]);
        if (!plainWord<From>(words[0])) break;
    }
    while (run < count && plain(src[run])) ++run;
    if (run == 0) return 0;
    const size_t start = out.size();
    out.resize(start + run);
    copyPlain(src, out.data() + start, run);
    return run;
}

}  // namespace

size_t length(const char16_t* text) {
    if (text == nullptr) return 0;
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

void appendUtf8(std::u16string_view src, std::string& out) {
    out.reserve(out.size() + src.size());
    for (size_t i = 0; i < src.size(); ++i) {
        i += appendAsciiRun<char16_t, char, char16_t>(src.data() + i, src.size() - i, out);
        if (i == src.size()) break;
        const char16_t unit = src[i];
        if (unit == 0) break;
        if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));
        } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < src.size() && src[i + 1] >= 0xDC00 &&
                   src[i + 1] <= 0xDFFF) {
            putUtf8(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(src[i + 1]) - 0xDC00),
                    out);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            putUtf8(kReplacement, out);  // unpaired surrogate
        } else {
            putUtf8(unit, out);
        }
    }
}

namespace {

// The units of `src` up to its first NUL that start a run of plain ASCII, four at a time.
size_t asciiRun(const char16_t* src, size_t count) {
    bool ended = false;
    size_t run = plainBlocks(src, count, &ended);
    if (ended) return run;
    for (uint64_t word = 0; run + 4 <= count; run += 4) {
        std::memcpy(&word, src + run, sizeof word);
        if (!plainWord<char16_t>(word)) break;
    }
    while (run < count && src[run] != 0 && src[run] < 0x80) ++run;
    return run;
}

bool isPairAt(std::u16string_view src, size_t i) {
    return src[i] >= 0xD800 && src[i] <= 0xDBFF && i + 1 < src.size() && src[i + 1] >= 0xDC00 &&
           src[i + 1] <= 0xDFFF;
}

// One non-ASCII unit (or pair) at `i` of `src`: its code point and how many units it took.
char32_t codeAt(std::u16string_view src, size_t i, size_t* units) {
    const char16_t unit = src[i];
    *units = 1;
    if (isPairAt(src, i)) {
        *units = 2;
        return 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(src[i + 1]) - 0xDC00);
    }
    return unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : char32_t(unit);
}

}  // namespace

size_t utf8Length(std::u16string_view src) {
    size_t bytes = 0;
    for (size_t i = 0; i < src.size();) {
        const size_t run = asciiRun(src.data() + i, src.size() - i);
        bytes += run;
        i += run;
        if (i == src.size() || src[i] == 0) break;
        size_t units = 0;
        const char32_t c = codeAt(src, i, &units);
        bytes += c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        i += units;
    }
    return bytes;
}

size_t writeUtf8(std::u16string_view src, char* out, size_t capacity) {
    char* const start = out;
    char* const end = out + capacity;
    for (size_t i = 0; i < src.size();) {
        const size_t run = std::min(asciiRun(src.data() + i, src.size() - i), size_t(end - out));
        copyPlain(src.data() + i, out, run);
        out += run;
        i += run;
        if (i == src.size() || src[i] == 0) break;
        size_t units = 0;
        const char32_t c = codeAt(src, i, &units);
        const size_t bytes = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes > size_t(end - out)) break;
        i += units;
        if (c < 0x80) {
            *out++ = static_cast<char>(c);
            continue;
        }
        if (c < 0x800) {
            *out++ = static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *out++ = static_cast<char>(0xE0 | (c >> 12));
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            *out++ = static_cast<char>(0xF0 | (c >> 18));
            *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return size_t(out - start);
}

// Each maximal subpart of an ill-formed sequence becomes one U+FFFD.
void appendUtf16(std::string_view src, std::u16string& out) {
    out.reserve(out.size() + src.size());
    const size_t n = src.size();
    size_t i = 0;
    while (i < n) {
        i += appendAsciiRun<char, char16_t, uint8_t>(src.data() + i, n - i, out);
        if (i == n) break;
        const uint8_t lead = static_cast<uint8_t>(src[i]);
        if (lead == 0) break;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        const auto* at = reinterpret_cast<const unsigned char*>(src.data()) + i;
        const Utf8Sequence sequence = decodeUtf8(at, at + (n - i));
        putUtf16(sequence.code, out);
        i += sequence.length;
    }
}

}  // namespace pellix::utf
