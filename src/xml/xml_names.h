// Whether a text is an XML 1.0 Name, for the element names callers give and the names of
// documents loaded from text.
#pragma once

#include <string_view>

// UTF-16; a lone surrogate or an embedded NUL makes the name invalid.
bool isXmlName(std::u16string_view name);
// UTF-8 up to its NUL; an ill-formed sequence makes the name invalid.
bool isXmlName(const char* name);
