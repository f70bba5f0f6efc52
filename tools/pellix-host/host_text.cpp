#include "host_text.h"

#include <cstdio>

namespace pellix::host {

std::u16string toUtf16(std::string_view in) {
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    std::u16string out;
    for (size_t i = 0; i < in.size();) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        const int extra = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 0;
        char32_t cp = c & (0x3F >> extra);
        bool valid = extra > 0 && i + extra < in.size();
        for (int k = 1; valid && k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(in[i + k]);
            valid = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!valid || cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

std::string toUtf8(const char16_t* in) {
    std::string out;
    if (in == nullptr) return out;
    for (size_t i = 0; in[i] != 0; ++i) {
        char32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::string formatLog(const char16_t* format, va_list args) {
    std::string out;
    if (format == nullptr) return out;
    for (const char16_t* p = format; *p != 0; ++p) {
        if (*p != u'%') {
            const char16_t one[2] = {*p, 0};
            out += toUtf8(one);
            continue;
        }
        ++p;
        // Flags, width and precision are read past; the tool only shows the values.
        while (*p != 0 && std::u16string_view(u"-+ #0123456789.lhz").find(*p) != std::u16string_view::npos) ++p;
        switch (*p) {
            case u's': out += toUtf8(va_arg(args, const char16_t*)); break;
            case u'd': case u'i': out += std::to_string(va_arg(args, int)); break;
            case u'u': out += std::to_string(va_arg(args, unsigned)); break;
            case u'x': {
                char buffer[16];
                std::snprintf(buffer, sizeof buffer, "%x", va_arg(args, unsigned));
                out += buffer;
                break;
            }
            case u'c': out.push_back(static_cast<char>(va_arg(args, int))); break;
            case u'p': out += std::to_string(reinterpret_cast<uintptr_t>(va_arg(args, void*))); break;
            case u'%': out.push_back('%'); break;
            case 0: return out;
            default: out.push_back('?'); break;
        }
    }
    return out;
}

}  // namespace pellix::host
