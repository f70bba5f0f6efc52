/*
 * pellix_log_format.h: the log callback's UTF-16 format and values as one line of UTF-8 text,
 * for hosts whose C library has no printf for 16-bit text (Linux has none for char16_t, and
 * MinGW's C99 printf reads "%s" as narrow text). Header-only C11 / C++11; no allocation.
 *
 *   static int PELLIX_CALL onLog(int level, const PellixChar* module, const PellixChar* category,
 *                                const PellixChar* context1, const PellixChar* context2,
 *                                const PellixChar* format, ...) {
 *       char line[1024];
 *       va_list values;
 *       va_start(values, format);
 *       pellixFormatLogLine(line, sizeof line, format, values);
 *       va_end(values);
 *       fprintf(stderr, "%d %s\n", level, line);
 *       return 0;
 *   }
 *
 * Conversions, as the library itself formats them: %s takes a UTF-16 text (PellixChar*; null
 * prints "(null)"), %d %i %u %x %X %o an int (with the sizes h, hh, l, ll, z), %c one UTF-16
 * code unit, %% a '%'; flags "-+ #0", width and precision, each also as '*'. Any other
 * conversion is copied as written and reads no value. Invalid UTF-16 becomes U+FFFD.
 */
#ifndef PELLIX_PELLIX_LOG_FORMAT_H
#define PELLIX_PELLIX_LOG_FORMAT_H

#include "pellix/pellix_wrapper.h"

#ifdef __cplusplus
#include <cstdarg>
#else
#include <stdarg.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Where the UTF-8 text goes: cut at the capacity, never inside a character. */
typedef struct PellixUtf8Sink {
    char* out;
    size_t limit; /* capacity - 1: one byte stays for the terminator */
    size_t length;
} PellixUtf8Sink;

static inline void pellixPutCodePoint_(PellixUtf8Sink* sink, uint32_t c) {
    unsigned char bytes[4];
    size_t n = 0, i = 0;
    if (c < 0x80) {
        bytes[n++] = (unsigned char)c;
    } else if (c < 0x800) {
        bytes[n++] = (unsigned char)(0xC0 | (c >> 6));
        bytes[n++] = (unsigned char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        bytes[n++] = (unsigned char)(0xE0 | (c >> 12));
        bytes[n++] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
        bytes[n++] = (unsigned char)(0x80 | (c & 0x3F));
    } else {
        bytes[n++] = (unsigned char)(0xF0 | (c >> 18));
        bytes[n++] = (unsigned char)(0x80 | ((c >> 12) & 0x3F));
        bytes[n++] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
        bytes[n++] = (unsigned char)(0x80 | (c & 0x3F));
    }
    if (sink->length + n > sink->limit) {
        sink->limit = sink->length; /* full: nothing after a cut character either */
        return;
    }
    for (; i < n; ++i) sink->out[sink->length++] = (char)bytes[i];
}

static inline void pellixPutRepeated_(PellixUtf8Sink* sink, char c, long count) {
    for (; count > 0; --count) pellixPutCodePoint_(sink, (unsigned char)c);
}

/* At most `units` code units of text (all of it when units < 0), surrogate pairs joined. */
static inline void pellixPutUtf16_(PellixUtf8Sink* sink, const PellixChar* text, long units) {
    long i = 0;
    for (; text[i] != 0 && (units < 0 || i < units); ++i) {
        uint32_t c = (uint16_t)text[i];
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] != 0 && (units < 0 || i + 1 < units) &&
            (uint16_t)text[i + 1] >= 0xDC00 && (uint16_t)text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + ((uint16_t)text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        pellixPutCodePoint_(sink, c);
    }
}

/* Counts code units up to the terminator, or `most` when that comes first (most < 0: no bound). */
static inline long pellixUnits_(const PellixChar* text, long most) {
    long n = 0;
    while (text[n] != 0 && (most < 0 || n < most)) ++n;
    return n;
}

/* Formats one conversion whose flags, width and precision are read; `*format` is at its size. */
static inline void pellixConvert_(PellixUtf8Sink* sink, const PellixChar** format, va_list* values,
                                  const char* flags, long width, long precision,
                                  const PellixChar* start) {
    const PellixChar* f = *format;
    int longs = 0, shorts = 0, sized = 0;
    char digits[32];
    int n = 0, negative = 0, left = 0, zero = 0, plus = 0, space = 0, alternate = 0;
    unsigned long long magnitude = 0;
    const char* prefix = "";
    long body, padding;
    for (; *flags != 0; ++flags) {
        left |= *flags == '-';
        zero |= *flags == '0';
        plus |= *flags == '+';
        space |= *flags == ' ';
        alternate |= *flags == '#';
    }
    for (; *f == 'h'; ++f) ++shorts;
    for (; *f == 'l'; ++f) ++longs;
    if (*f == 'z') sized = 1, ++f;
    if (*f == 's' || *f == 'c') {
        const PellixChar* text = 0;
        PellixChar one[2] = {0, 0};
        static const PellixChar kNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
        if (*f == 's') {
            text = va_arg(*values, const PellixChar*);
            if (text == 0) text = kNull;
        } else {
            one[0] = (PellixChar)va_arg(*values, int);
            text = one;
            precision = 1;
        }
        body = pellixUnits_(text, precision);
        padding = width > body ? width - body : 0;
        if (!left) pellixPutRepeated_(sink, ' ', padding);
        if (*f == 'c' && one[0] == 0) {
            pellixPutCodePoint_(sink, 0xFFFD); /* a NUL would end the line */
        } else {
            pellixPutUtf16_(sink, text, body);
        }
        if (left) pellixPutRepeated_(sink, ' ', padding);
        *format = f + 1;
        return;
    }
    if (*f != 'd' && *f != 'i' && *f != 'u' && *f != 'x' && *f != 'X' && *f != 'o') {
        /* Unknown: copied as written, from its '%'. */
        for (; start != f + (*f != 0); ++start) pellixPutCodePoint_(sink, (uint16_t)*start);
        *format = f + (*f != 0);
        return;
    }
    if (*f == 'd' || *f == 'i') {
        long long value = longs >= 2 ? va_arg(*values, long long)
                          : longs == 1 ? va_arg(*values, long)
                          : sized ? (long long)va_arg(*values, ptrdiff_t)
                                  : va_arg(*values, int);
        if (shorts == 1) value = (short)value;
        if (shorts >= 2) value = (signed char)value;
        negative = value < 0;
        magnitude = negative ? 0ULL - (unsigned long long)value : (unsigned long long)value;
        prefix = negative ? "-" : plus ? "+" : space ? " " : "";
    } else {
        magnitude = longs >= 2 ? va_arg(*values, unsigned long long)
                    : longs == 1 ? va_arg(*values, unsigned long)
                    : sized ? (unsigned long long)va_arg(*values, size_t)
                            : va_arg(*values, unsigned int);
        if (shorts == 1) magnitude = (unsigned short)magnitude;
        if (shorts >= 2) magnitude = (unsigned char)magnitude;
        if (alternate && magnitude != 0 && *f != 'u') prefix = *f == 'x' ? "0x" : *f == 'X' ? "0X" : "0";
    }
    {
        const unsigned base = *f == 'o' ? 8 : (*f == 'x' || *f == 'X') ? 16 : 10;
        const char* symbols = *f == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        while (magnitude != 0 || (n == 0 && precision != 0)) {
            digits[n++] = symbols[magnitude % base];
            magnitude /= base;
        }
    }
    {
        long prefixLength = 0, leadingZeros = precision > n ? precision - n : 0;
        while (prefix[prefixLength] != 0) ++prefixLength;
        if (prefixLength == 1 && prefix[0] == '0' && leadingZeros > 0) prefixLength = 0, prefix = "";
        body = prefixLength + leadingZeros + n;
        if (zero && !left && precision < 0 && width > body) leadingZeros += width - body, body = width;
        padding = width > body ? width - body : 0;
        if (!left) pellixPutRepeated_(sink, ' ', padding);
        for (; *prefix != 0; ++prefix) pellixPutCodePoint_(sink, (unsigned char)*prefix);
        pellixPutRepeated_(sink, '0', leadingZeros);
        while (n > 0) pellixPutCodePoint_(sink, (unsigned char)digits[--n]);
        if (left) pellixPutRepeated_(sink, ' ', padding);
    }
    *format = f + 1;
}

/* A number of a width or precision: digits, or '*' read from the values. */
static inline long pellixNumber_(const PellixChar** format, va_list* values, int* given) {
    long n = 0;
    *given = 0;
    if (**format == '*') {
        ++*format;
        *given = 1;
        return va_arg(*values, int);
    }
    while (**format >= '0' && **format <= '9') {
        if (n < 100000) n = n * 10 + (**format - '0');
        ++*format;
        *given = 1;
    }
    return n;
}

/* Formats `format` with `values` into `out` as UTF-8: at most capacity - 1 bytes and a
 * terminator, cut between characters. Returns the number of bytes written before the
 * terminator; a capacity of 0 writes nothing. `values` is consumed as by vprintf. */
static inline size_t pellixFormatLogLine(char* out, size_t capacity, const PellixChar* format,
                                         va_list values) {
    PellixUtf8Sink sink;
    va_list own;
    if (capacity == 0) return 0;
    sink.out = out;
    sink.limit = capacity - 1;
    sink.length = 0;
    va_copy(own, values);
    while (format != 0 && *format != 0) {
        if (*format != '%') {
            const PellixChar* run = format;
            while (*format != 0 && *format != '%') ++format;
            pellixPutUtf16_(&sink, run, (long)(format - run));
            continue;
        }
        {
            const PellixChar* start = format++;
            char flags[8];
            int nflags = 0, given = 0;
            long width, precision = -1;
            if (*format == '%') {
                pellixPutCodePoint_(&sink, '%');
                ++format;
                continue;
            }
            while (*format == '-' || *format == '+' || *format == ' ' || *format == '#' || *format == '0') {
                if (nflags < 7) flags[nflags++] = (char)*format;
                ++format;
            }
            width = pellixNumber_(&format, &own, &given);
            if (width < 0) flags[nflags < 7 ? nflags++ : 6] = '-', width = -width;
            flags[nflags] = 0;
            if (*format == '.') {
                ++format;
                precision = pellixNumber_(&format, &own, &given);
                if (precision < 0) precision = -1;
            }
            pellixConvert_(&sink, &format, &own, flags, width, precision, start);
        }
    }
    va_end(own);
    out[sink.length] = 0;
    return sink.length;
}

/* One of the callback's fixed texts (module, category, contexts) as UTF-8, cut like above. */
static inline size_t pellixTextToUtf8(char* out, size_t capacity, const PellixChar* text) {
    PellixUtf8Sink sink;
    if (capacity == 0) return 0;
    sink.out = out;
    sink.limit = capacity - 1;
    sink.length = 0;
    if (text != 0) pellixPutUtf16_(&sink, text, -1);
    out[sink.length] = 0;
    return sink.length;
}

#ifdef __cplusplus
}
#endif

#endif
