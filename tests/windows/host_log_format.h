// Formats a call of the wrapper's log callback as the host sees it: "%s" takes a UTF-16 text,
// "%d" an int, "%x"/"%X" an unsigned int (with an optional 0-padded width).
#pragma once

#include <cstdarg>
#include <cwchar>
#include <string>

namespace pellix::windows_test {

inline std::wstring formatLogLine(const wchar_t* format, va_list values) {
    std::wstring text;
    for (const wchar_t* p = format; p != nullptr && *p != L'\0'; ++p) {
        if (*p != L'%') {
            text.push_back(*p);
            continue;
        }
        ++p;
        int width = 0;
        while (*p >= L'0' && *p <= L'9') width = width * 10 + (*p++ - L'0');
        wchar_t number[32];
        switch (*p) {
            case L's': {
                const wchar_t* value = va_arg(values, const wchar_t*);
                text += value != nullptr ? value : L"(null)";
                break;
            }
            case L'd':
                swprintf(number, 32, L"%d", va_arg(values, int));
                text += number;
                break;
            case L'x':
            case L'X':
                swprintf(number, 32, *p == L'x' ? L"%0*x" : L"%0*X", width, va_arg(values, unsigned int));
                text += number;
                break;
            case L'%': text.push_back(L'%'); break;
            case L'\0': return text;
            default: text.push_back(*p); break;
        }
    }
    return text;
}

}  // namespace pellix::windows_test
