// Keeps tokens and credentials that other components put into messages out of the log file.
//
// Each message is filtered on its own and whole, before the line is cut to its length limit.
// A credential that a caller splits across two log calls (an opening tag in one message, the
// secret in the next) is not recognised: the filter keeps no state between messages.
#pragma once

#include <cstddef>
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

// The message with "****" in place of the content of every element and the value of every
// member or setting named by one of `maskKeys`, compared without regard to the case of A..Z:
// - an element, with a namespace prefix ("<wsse:Password>"), attributes and blanks in its tags;
//   one that is never closed, or whose opening tag does not end, is masked to the end of the
//   message; the same element written XML-escaped ("&lt;password&gt;...&lt;/password&gt;");
// - an attribute of any element (`<proxy password="...">`);
// - a JSON member, also inside JSON strings ("\"password\":\"...\""), up to three levels deep,
//   whose value is a string, a bare scalar, an array or an object (the brackets stay);
// - a setting `name=value` (blanks around "=" allowed, the value up to a blank, "&", ";", ","
//   or a quote, or inside its quotes) and a command-line option `-name value` / `--name value`;
// - the user info of a URL ("scheme://user:password@host"), user and password apart.
// Whatever else, every character that the plain rule masks is masked: for each name in order,
// the text from the first opening tag `<name>` to the first closing tag `</name>` of the text
// as the previous names left it. Tags, names and quotes stay as written; an empty content stays
// empty; touching or overlapping masked spans become one "****". Names hold no '*'.
std::u16string maskCredentials(std::u16string_view message,
                               const std::vector<std::u16string>& maskKeys);

// A span [from, to) of a message that maskCredentials replaces by "****".
struct MaskedSpan {
    size_t from;
    size_t to;
};

// The spans that maskCredentials replaces, in order, apart and not touching.
std::vector<MaskedSpan> credentialSpans(std::u16string_view message,
                                        const std::vector<std::u16string>& maskKeys);

// false when maskCredentials would give the message back unchanged: every masked form holds
// one of '<', '"', '&', '=', '@', '-', and the message holds none of them.
bool mayHoldCredential(std::u16string_view message);

// What one look at a message tells: false where it surely holds no token (none without a full
// stop, and none without a Base64url run that starts with 'e', 'I', 'C' or 'D', the first
// letter of an encoded '{' or blank) or nothing that maskCredentials would change (as
// mayHoldCredential).
struct SensitiveHints {
    bool token = false;
    bool credential = false;
};
SensitiveHints sensitiveHints(std::u16string_view message);

}  // namespace vovo
