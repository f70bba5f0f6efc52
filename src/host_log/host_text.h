// The host's 16-bit character type is wchar_t on Windows and char16_t elsewhere; inside, the
// library uses char16_t. Both are UTF-16 code units of the same size.
#pragma once

#include "pellix/pellix_wrapper.h"

namespace pellix {

static_assert(sizeof(PellixChar) == sizeof(char16_t));

inline const PellixChar* hostText(const char16_t* text) {
    return reinterpret_cast<const PellixChar*>(text);
}
inline PellixChar* hostText(char16_t* text) { return reinterpret_cast<PellixChar*>(text); }
inline const char16_t* ownText(const PellixChar* text) {
    return reinterpret_cast<const char16_t*>(text);
}
inline char16_t* ownText(PellixChar* text) { return reinterpret_cast<char16_t*>(text); }

}  // namespace pellix
