// Keeps tokens and credentials that other components put into messages out of the log file.
//
// Each message is filtered on its own and whole, before the line is cut to its length limit.
// A credential that a caller splits across two log calls (an opening tag in one message, the
// secret in the next) is not recognised: the filter keeps no state between messages.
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

// true when the message holds a JSON Web Token: a run of Base64url characters that decodes to a
// JSON object (blanks around it allowed), followed by a full stop and a further part; or a later
// occurrence of the marker right after a full stop, as the two encoded JSON parts of a token.
bool containsToken(std::u16string_view message);

// The message with "****" in place of the content of every element and the value of every JSON
// member named by one of `maskKeys`, compared without regard to the case of A..Z. An element
// may carry a namespace prefix ("<wsse:Password>"), attributes and blanks in its tags; one that
// is never closed, or whose opening tag does not end, is masked to the end of the message. A
// member may be written inside a JSON string ("\"password\":\"...\""), up to three levels deep,
// and its value may be a string or a bare scalar. Tags, names and quotes stay as written; an
// empty content stays empty. Key=value notations are not recognised.
std::u16string maskCredentials(std::u16string_view message,
                               const std::vector<std::u16string>& maskKeys);

// false when maskCredentials would give the message back unchanged: it holds neither an
// element nor a quoted name.
bool mayHoldCredential(std::u16string_view message);

// The one filter of a log message: replaces `out` with the notice when `message` holds a token
// (and answers true), else with maskCredentials of it (and answers false).
bool filterMessage(std::u16string_view message, const std::vector<std::u16string>& maskKeys,
                   std::u16string& out);

}  // namespace vovo
