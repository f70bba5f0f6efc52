/*
 * Formats UTF-16 text printf-style into a bounded buffer or a growing string, and rewrites narrow
 * formats that hold %n. Both formatWide overloads run the same format loop, a template over the
 * sink that takes the units and says when it is full. Bare %s, %d and %i go almost straight to the
 * sink; fuller conversions pass through readSpec and then a helper that pads and writes. The
 * helpers share one va_list by reference, so arguments must be read in format order: width,
 * precision, value. withoutWriteBack stands apart and uses neither the loop nor the sinks.
 */
#include "util/wide_format.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "util/utf_codec.h"

namespace pellix {
namespace {

// Writes into a caller buffer, keeping one unit for the terminator; drops what does not fit.
class BufferSink {
public:
    // A capacity of 0 is kept from wrapping around to a huge limit; a capacity of 8 gives a limit
    // of 7.
    BufferSink(char16_t* out, size_t capacity) : out_(out), limit_(capacity == 0 ? 0 : capacity - 1) {}
    void put(char16_t c) {
        if (n_ < limit_) out_[n_++] = c;
    }
    void put(std::u16string_view text) {
        const size_t n = std::min(text.size(), limit_ - std::min(n_, limit_));
        if (n <= kShortPiece) {
            // A number's digits and the like: copied here, shorter than a call to memcpy.
            for (size_t i = 0; i < n; ++i) out_[n_ + i] = text[i];
        } else {
            std::char_traits<char16_t>::copy(out_ + n_, text.data(), n);
        }
        n_ += n;
    }
    // Copies `text` up to its first `stop` unit or its terminator, as far as it fits, in the
    // one pass that finds its end; where it stopped.
    const char16_t* putUpTo(const char16_t* text, char16_t stop) {
        // Works on a local cursor and stores n_ once at the end. Units are tested strictly in
        // order, so nothing after the terminator is read.
        char16_t* out = out_ + n_;
        char16_t* const end = out_ + limit_;
        const auto ends = [stop](char16_t c) { return c == 0 || c == stop; };
        // Four units to a turn while four fit: the room is looked at once for them.
        for (; end - out >= 4; out += 4, text += 4) {
            // Each early exit moves `out` and `text` by the units already copied in this turn, so
            // that both stand exactly at the stop when n_ and the result are taken from them.
            if (ends(text[0])) goto done;
            out[0] = text[0];
            if (ends(text[1])) { out += 1; text += 1; goto done; }
            out[1] = text[1];
            if (ends(text[2])) { out += 2; text += 2; goto done; }
            out[2] = text[2];
            if (ends(text[3])) { out += 3; text += 3; goto done; }
            out[3] = text[3];
        }
        // Fewer than four units of room are left here; the room is checked before the text is
        // read.
        for (; out < end && !ends(*text); ++out, ++text) *out = *text;
    done:
        n_ = static_cast<size_t>(out - out_);
        return text;
    }
    bool full() const { return n_ >= limit_; }
    size_t size() const { return n_; }

private:
    static constexpr size_t kShortPiece = 24;
    char16_t* out_;
    size_t limit_;
    size_t n_ = 0;
};

// Offers the same calls as BufferSink over a growing string. It is never full, so the loops that
// test full() end on their counts or on the end of the format alone.
class StringSink {
public:
    explicit StringSink(std::u16string& out) : out_(out) {}
    void put(char16_t c) { out_.push_back(c); }
    void put(std::u16string_view text) { out_.append(text); }
    const char16_t* putUpTo(const char16_t* text, char16_t stop) {
        const char16_t* end = text;
        while (*end != 0 && *end != stop) ++end;
        out_.append(text, static_cast<size_t>(end - text));
        return end;
    }
    bool full() const { return false; }

private:
    std::u16string& out_;
};

// Int32 has no case of its own in the argument readers: it falls to their default and is read as a
// plain int, like Default.
enum class Size { Default, Char, Short, Long, LongLong, SizeT, IntMax, PtrDiff, Int64, Int32 };

// A precision of -1 means none was given, which differs from 0: "%.0s" prints nothing, "%s" the
// whole text.
struct Spec {
    bool left = false, plus = false, space = false, alternate = false, zero = false;
    int width = 0;
    int precision = -1;
    Size size = Size::Default;
};

// A zero or negative count writes nothing, and a full sink ends the loop early, so a huge width
// costs no more than the room left in a buffer.
template <typename Sink>
void pad(Sink& sink, char16_t c, int count) {
    for (int i = 0; i < count && !sink.full(); ++i) sink.put(c);
}

// Pads with spaces only; the zero flag has no effect here. Width 5 with the body "ab" gives three
// spaces, before the body or, with the left flag, after it.
template <typename Sink>
void putField(Sink& sink, const Spec& spec, std::u16string_view body) {
    const int padding = spec.width > static_cast<int>(body.size())
                            ? spec.width - static_cast<int>(body.size())
                            : 0;
    if (!spec.left) pad(sink, u' ', padding);
    sink.put(body);
    if (spec.left) pad(sink, u' ', padding);
}

// Integer conversions: sign or prefix, precision zeros, digits, then width.
template <typename Sink>
void putInteger(Sink& sink, const Spec& spec, uint64_t magnitude, bool negative, unsigned base,
                bool upper, char16_t conversion) {
    // The longest case is a 64-bit value in octal, 22 digits. They are stored lowest first and
    // written from the back.
    char16_t digits[72];
    int n = 0;
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Zero with an explicit precision of 0 has no digits at all; without this test the do loop
    // would always make one.
    if (!(magnitude == 0 && spec.precision == 0)) {
        do {
            digits[n++] = static_cast<char16_t>(alphabet[magnitude % base]);
            magnitude /= base;
        } while (magnitude != 0);
    }
    // Only %d and %i take a sign, and a minus wins over the plus flag, which wins over the space
    // flag. A hexadecimal zero gets no 0x.
    std::u16string_view prefix;
    const bool isSigned = conversion == u'd' || conversion == u'i';
    if (isSigned && negative) prefix = u"-";
    else if (isSigned && spec.plus) prefix = u"+";
    else if (isSigned && spec.space) prefix = u" ";
    else if (spec.alternate && base == 16 && n > 0 && !(n == 1 && digits[0] == u'0'))
        prefix = upper ? u"0X" : u"0x";
    int zeros = spec.precision > n ? spec.precision - n : 0;
    // The octal alternate form needs a leading zero, added only if precision has not supplied one:
    // 8 becomes "010", 0 stays "0", and 0 with precision 0, which has no digits, becomes "0".
    if (spec.alternate && base == 8 && zeros == 0 && (n == 0 || digits[n - 1] != u'0')) zeros = 1;
    const int length = static_cast<int>(prefix.size()) + zeros + n;
    int padding = spec.width > length ? spec.width - length : 0;
    // Zero padding is turned into extra zeros so that it lands between sign and digits: "%+06d"
    // with 42 has length 3 and padding 3, and gives "+00042". The left flag or a precision cancels
    // it.
    if (spec.zero && !spec.left && spec.precision < 0) {
        zeros += padding;
        padding = 0;
    }
    if (!spec.left) pad(sink, u' ', padding);
    sink.put(prefix);
    pad(sink, u'0', zeros);
    while (n > 0 && !sink.full()) sink.put(digits[--n]);
    if (spec.left) pad(sink, u' ', padding);
}

// An int as %d writes it: its sign and its digits.
template <typename Sink>
void putDecimal(Sink& sink, int value) {
    // Room for the longest int, "-2147483648", which takes 11 units. The digits are filled in from
    // the end backwards, so they need no reversing.
    char16_t digits[12];
    char16_t* const end = digits + sizeof digits / sizeof digits[0];
    char16_t* first = end;
    uint32_t magnitude = static_cast<uint32_t>(value);
    // Negated as unsigned, because the lowest int has no positive counterpart: INT32_MIN yields
    // 2147483648 without signed overflow.
    if (value < 0) magnitude = 0u - magnitude;
    do {
        *--first = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--first = u'-';
    sink.put(std::u16string_view(first, static_cast<size_t>(end - first)));
}

// Types narrower than int arrive promoted, so Char and Short are read as int and then cut: "%hhd"
// with 300 prints 44. The type named in va_arg must match what was passed, or later arguments are
// misread.
int64_t signedArgument(Size size, va_list& args) {
    switch (size) {
        case Size::Char: return static_cast<signed char>(va_arg(args, int));
        case Size::Short: return static_cast<short>(va_arg(args, int));
        case Size::Long: return va_arg(args, long);
        case Size::LongLong:
        case Size::Int64: return va_arg(args, long long);
        case Size::SizeT: return static_cast<int64_t>(va_arg(args, size_t));
        case Size::IntMax: return va_arg(args, intmax_t);
        case Size::PtrDiff: return va_arg(args, ptrdiff_t);
        default: return va_arg(args, int);
    }
}

// Counterpart of signedArgument for %u, %x, %X and %o; here "%hhu" with -1 prints 255.
uint64_t unsignedArgument(Size size, va_list& args) {
    switch (size) {
        case Size::Char: return static_cast<unsigned char>(va_arg(args, unsigned));
        case Size::Short: return static_cast<unsigned short>(va_arg(args, unsigned));
        case Size::Long: return va_arg(args, unsigned long);
        case Size::LongLong:
        case Size::Int64: return va_arg(args, unsigned long long);
        case Size::SizeT: return va_arg(args, size_t);
        case Size::IntMax: return va_arg(args, uintmax_t);
        case Size::PtrDiff: return static_cast<uint64_t>(va_arg(args, ptrdiff_t));
        default: return va_arg(args, unsigned);
    }
}

// Reads flags, width, precision and size after a '%'; `p` ends on the conversion character.
Spec readSpec(const char16_t*& p, va_list& args) {
    Spec spec;
    for (;; ++p) {
        if (*p == u'-') spec.left = true;
        else if (*p == u'+') spec.plus = true;
        else if (*p == u' ') spec.space = true;
        else if (*p == u'#') spec.alternate = true;
        else if (*p == u'0') spec.zero = true;
        else break;
    }
    if (*p == u'*') {
        // A negative '*' width means left alignment with its absolute value. INT32_MIN cannot be
        // negated in an int and counts as no width.
        spec.width = va_arg(args, int);
        if (spec.width < 0) {
            spec.left = true;
            spec.width = spec.width == INT32_MIN ? 0 : -spec.width;
        }
        ++p;
    } else {
        while (*p >= u'0' && *p <= u'9') {
            // Growth stops once the value reaches 100000, so it peaks at 999999 and cannot
            // overflow; further digits are still consumed, or they would be taken for the
            // conversion character.
            if (spec.width < 100000) spec.width = spec.width * 10 + (*p - u'0');
            ++p;
        }
    }
    if (*p == u'.') {
        ++p;
        // A '.' without digits means precision 0, not none.
        spec.precision = 0;
        if (*p == u'*') {
            spec.precision = va_arg(args, int);
            // A negative '*' precision counts as not given.
            if (spec.precision < 0) spec.precision = -1;
            ++p;
        } else {
            while (*p >= u'0' && *p <= u'9') {
                if (spec.precision < 100000) spec.precision = spec.precision * 10 + (*p - u'0');
                ++p;
            }
        }
    }
    // The two-letter sizes must be tested before their one-letter beginnings. A later unit is
    // looked at only when the one before it matched, so the test does not run past the terminator.
    if (p[0] == u'h' && p[1] == u'h') { spec.size = Size::Char; p += 2; }
    else if (p[0] == u'h') { spec.size = Size::Short; ++p; }
    else if (p[0] == u'l' && p[1] == u'l') { spec.size = Size::LongLong; p += 2; }
    else if (p[0] == u'l' || p[0] == u'w') { spec.size = Size::Long; ++p; }
    else if (p[0] == u'z') { spec.size = Size::SizeT; ++p; }
    else if (p[0] == u'j') { spec.size = Size::IntMax; ++p; }
    else if (p[0] == u't') { spec.size = Size::PtrDiff; ++p; }
    else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') { spec.size = Size::Int64; p += 3; }
    else if (p[0] == u'I' && p[1] == u'3' && p[2] == u'2') { spec.size = Size::Int32; p += 3; }
    return spec;
}

template <typename Sink>
void putText(Sink& sink, const Spec& spec, const char16_t* text) {
    if (text == nullptr) text = u"(null)";
    size_t n = 0;
    while (text[n] != 0 && (spec.precision < 0 || n < static_cast<size_t>(spec.precision))) ++n;
    putField(sink, spec, std::u16string_view(text, n));
}

template <typename Sink>
void putNarrowText(Sink& sink, const Spec& spec, const char* text) {
    std::u16string wide;
    utf::appendUtf16(text != nullptr ? std::string_view(text) : std::string_view("(null)"), wide);
    // Precision counts UTF-16 units after conversion, not bytes of the narrow text.
    if (spec.precision >= 0 && wide.size() > static_cast<size_t>(spec.precision))
        wide.resize(static_cast<size_t>(spec.precision));
    putField(sink, spec, wide);
}

template <typename Sink>
[[gnu::hot]]
void format(Sink& sink, const char16_t* fmt, va_list args) {
    if (fmt == nullptr) return;
    va_list ap;
    // The helpers take va_list by reference. Where va_list is an array type, the parameter `args`
    // is really a pointer and could not bind to that, so they work on a local copy, which va_end
    // must release.
    va_copy(ap, args);
    // Each turn ends past what it wrote: a run of text or one conversion.
    for (const char16_t* p = fmt; *p != 0 && !sink.full(); ++p) {
        if (*p != u'%') {
            // The text up to the next conversion, copied as it is read.
            p = sink.putUpTo(p, u'%') - 1;
            continue;
        }
        // Kept so that an unknown conversion can be copied from its '%' on.
        const char16_t* start = p++;
        if (*p == u'%') {
            sink.put(u'%');
            continue;
        }
        // The usual conversions, without flags, width, precision or size, go the short way.
        if (*p == u's') {
            const char16_t* text = va_arg(ap, const char16_t*);
            sink.putUpTo(text != nullptr ? text : u"(null)", 0);
            continue;
        }
        if (*p == u'd' || *p == u'i') {
            putDecimal(sink, va_arg(ap, int));
            continue;
        }
        // From here `p` stands on the conversion character, possibly the terminator, and any '*'
        // arguments have been taken.
        Spec spec = readSpec(p, ap);
        switch (*p) {
            case u'd':
            case u'i': {
                const int64_t v = signedArgument(spec.size, ap);
                const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                putInteger(sink, spec, magnitude, v < 0, 10, false, *p);
                break;
            }
            case u'u': putInteger(sink, spec, unsignedArgument(spec.size, ap), false, 10, false, *p); break;
            case u'x': putInteger(sink, spec, unsignedArgument(spec.size, ap), false, 16, false, *p); break;
            case u'X': putInteger(sink, spec, unsignedArgument(spec.size, ap), false, 16, true, *p); break;
            case u'o': putInteger(sink, spec, unsignedArgument(spec.size, ap), false, 8, false, *p); break;
            case u'p': {
                Spec pointer = spec;
                // The precision forces full width, 16 digits with 64-bit pointers, so null prints
                // as 16 zeros. It also replaces any precision in the format and disables the zero
                // flag.
                pointer.precision = static_cast<int>(2 * sizeof(void*));
                putInteger(sink, pointer, reinterpret_cast<uintptr_t>(va_arg(ap, void*)), false, 16,
                           true, *p);
                break;
            }
            case u'c': {
                const char16_t c = static_cast<char16_t>(va_arg(ap, int));
                putField(sink, spec, std::u16string_view(&c, 1));
                break;
            }
            case u's':
                if (spec.size == Size::Short) putNarrowText(sink, spec, va_arg(ap, const char*));
                else putText(sink, spec, va_arg(ap, const char16_t*));
                break;
            case u'S': putNarrowText(sink, spec, va_arg(ap, const char*)); break;
            default:
                // Unknown or cut-off conversion: copied as written, no argument read.
                if (*p == 0) --p;
                // %n ends up here too, so it is printed and nothing is stored. For a format that
                // ends in "%5", `p` has stepped back from the terminator: "%5" is copied and the
                // loop then meets the end.
                for (const char16_t* q = start; q <= p; ++q) sink.put(*q);
                break;
        }
    }
    va_end(ap);
}

}  // namespace

[[gnu::hot]]
size_t formatWide(char16_t* out, size_t capacity, const char16_t* fmt, va_list args) {
    if (out == nullptr || capacity == 0) return 0;
    BufferSink sink(out, capacity);
    format(sink, fmt, args);
    // The sink holds at most capacity - 1 units, so this index is in range. A null format leaves
    // an empty string.
    out[sink.size()] = 0;
    return sink.size();
}

// Scans twice: once to see whether there is any %n, then to build the copy. "a%5nb" becomes
// "a%%5nb", which printf shows as "a%5nb". The result may point into `escaped`, which must then
// stay alive and unchanged while it is used.
const char* withoutWriteBack(const char* fmt, std::string& escaped) {
    if (fmt == nullptr) return fmt;
    // Everything that may stand between the '%' and the conversion character.
    static constexpr std::string_view kInside = "-+ #0'123456789.*$hlLqjzZtIw";
    // Calls `atWriteBack` with the '%' of each %n conversion; false when there is none.
    const auto each = [fmt](auto&& atWriteBack) {
        bool found = false;
        for (const char* p = fmt; *p != 0; ++p) {
            if (*p != '%') continue;
            const char* q = p + 1;
            if (*q == '%') {
                p = q;
                continue;
            }
            while (*q != 0 && kInside.find(*q) != std::string_view::npos) ++q;
            if (*q == 'n') {
                found = true;
                atWriteBack(p);
            }
            // The format ended inside a conversion; moving `p` here would let the loop step over
            // the terminator.
            if (*q == 0) break;
            // The conversion ends at q, also when q is a '%' ("%5%" prints one): the runtime
            // starts no conversion there, and neither does this scan.
            p = q;
        }
        return found;
    };
    if (!each([](const char*) {})) return fmt;
    // Earlier contents are dropped, so `fmt` must not point into `escaped`.
    escaped.clear();
    const char* copied = fmt;
    each([&](const char* percent) {
        escaped.append(copied, percent);
        escaped.append("%%");
        copied = percent + 1;
    });
    escaped.append(copied);
    return escaped.c_str();
}

std::u16string formatWide(const char16_t* fmt, va_list args) {
    std::u16string out;
    StringSink sink(out);
    format(sink, fmt, args);
    return out;
}

}  // namespace pellix
