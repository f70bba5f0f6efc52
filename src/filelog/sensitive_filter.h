// Keeps tokens and credentials that other components put into messages out of the log file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vovo {

// The Base64 start of any JSON object whose first member name begins with a letter ({"a..).
inline constexpr std::u16string_view kTokenMarker = u"eyJ";
inline constexpr std::u16string_view kTokenNotice = u"Found access/device token. Log skipped.";
inline constexpr std::u16string_view kMask = u"****";

// The element names whose content is masked, in the order they are applied.
std::vector<std::u16string> defaultMaskKeys();

// true when a later occurrence of the marker follows the first one right after a full stop:
// the two encoded JSON parts of a JSON Web Token.
bool containsToken(std::u16string_view message);

// The message with the content of the first element of each name replaced by "****". Tags
// match without regard to the case of A..Z and stay as written; empty elements, tags with
// attributes and a closing tag without an opening tag before it are left alone.
std::u16string maskCredentials(std::u16string_view message,
                               const std::vector<std::u16string>& maskKeys);

}  // namespace vovo
