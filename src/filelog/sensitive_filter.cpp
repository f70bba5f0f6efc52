#include "filelog/sensitive_filter.h"

namespace vovo {

std::vector<std::u16string> defaultMaskKeys() {
    return {u"proxyusername", u"proxy-user", u"proxyuser",     u"user",
            u"username",      u"proxy-password", u"proxypassword", u"password"};
}

bool containsToken(std::u16string_view message) {
    size_t first = message.find(kTokenMarker);
    if (first == std::u16string_view::npos) return false;
    static constexpr std::u16string_view kDotted = u".eyJ";
    return message.find(kDotted, first) != std::u16string_view::npos;
}

std::u16string maskCredentials(std::u16string_view message,
                               const std::vector<std::u16string>& maskKeys) {
    std::u16string result(message);
    // Most messages hold no element at all.
    if (message.find(u'<') == std::u16string_view::npos) return result;
    std::u16string lowered(message);
    for (char16_t& c : lowered) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    std::u16string openTag, closeTag;
    for (const std::u16string& key : maskKeys) {
        openTag.assign(u"<").append(key).append(u">");
        closeTag.assign(u"</").append(key).append(u">");
        size_t start = lowered.find(openTag);
        if (start == std::u16string::npos) continue;
        size_t contentStart = start + openTag.size();
        // Searched after the opening tag: a stray closing tag before it would give a negative
        // span.
        size_t end = lowered.find(closeTag, contentStart);
        if (end == std::u16string::npos || end == contentStart) continue;
        result.replace(contentStart, end - contentStart, kMask);
        lowered.replace(contentStart, end - contentStart, kMask);
    }
    return result;
}

}  // namespace vovo
