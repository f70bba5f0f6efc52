// Feeds arbitrary UTF-16 formats to the formatter behind every log line. The first two bytes give
// a capacity; the rest are the format's code units. Every argument is a pointer to a text that
// reads as UTF-16 and as 8-bit text alike, or null, so any conversion may take any of them (on
// this ABI an int or a width read from a pointer's slot is only a number). Aborts when a result
// cut to the capacity is not the start of the result with room to spare, when the count or the
// terminator is wrong, or when anything is written past the capacity.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/wide_format.h"

namespace {

// Each conversion reads at most three arguments (width, precision, value); the format is cut
// after so many '%' that the arguments below never run out.
constexpr size_t kArguments = 48;
constexpr size_t kMaxPercents = kArguments / 3 - 1;
// Room for more than the log line's 4095 units, so that every capacity tried cuts a longer result.
constexpr size_t kRoom = 4352;

const char16_t kTextA[] = u"abc";
const char16_t kTextB[] = u"\u00e9\U0001F600x";
const char16_t kTextC[] = {0xD800, u'z', 0};
const char16_t kEmpty[] = u"";

size_t format(char16_t* out, size_t capacity, const char16_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const size_t n = pellix::formatWide(out, capacity, fmt, args);
    va_end(args);
    return n;
}

#define PELLIX_FUZZ_ARGS4 kTextA, kTextB, nullptr, kTextC
#define PELLIX_FUZZ_ARGS16 PELLIX_FUZZ_ARGS4, kEmpty, kTextB, kTextA, kTextC, PELLIX_FUZZ_ARGS4, \
    PELLIX_FUZZ_ARGS4
#define PELLIX_FUZZ_ARGS48 PELLIX_FUZZ_ARGS16, PELLIX_FUZZ_ARGS16, PELLIX_FUZZ_ARGS16

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t capacity = (data[0] | (data[1] << 8)) % kRoom;
    std::vector<char16_t> fmt((size - 2) / 2 + 1, 0);
    std::memcpy(fmt.data(), data + 2, (fmt.size() - 1) * sizeof(char16_t));
    size_t percents = 0;
    for (char16_t& c : fmt) {
        if (c == u'%' && ++percents > kMaxPercents) c = 0;
        if (c == 0) break;
    }

    std::vector<char16_t> roomy(kRoom);
    const size_t full = format(roomy.data(), roomy.size(), fmt.data(), PELLIX_FUZZ_ARGS48);
    if (full >= kRoom || roomy[full] != 0) std::abort();

    // Exactly `capacity` units, so that the address sanitizer sees a write past the end.
    std::vector<char16_t> cut(capacity);
    const size_t n = format(cut.data(), capacity, fmt.data(), PELLIX_FUZZ_ARGS48);
    if (capacity == 0) {
        if (n != 0) std::abort();
        return 0;
    }
    const size_t expected = full < capacity - 1 ? full : capacity - 1;
    if (n != expected || cut[n] != 0) std::abort();
    if (std::memcmp(cut.data(), roomy.data(), n * sizeof(char16_t)) != 0) std::abort();
    return 0;
}
