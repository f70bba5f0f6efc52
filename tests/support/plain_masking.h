// The plain masking rule, written as directly as it reads, as the reference that the file
// target's masker must cover: for each name in order, find in a lowered copy of the text the
// first "<name>" and the first "</name>", searching each from the start; unless either is
// missing or the element is empty, put "****" in place of everything between the end of the
// opening tag and the closing tag (which repeats text when the closing tag comes first).
#pragma once

#include <numeric>
#include <string>
#include <string_view>
#include <vector>

namespace pellix::testing {

// For each character of `message`, whether the plain rule's result no longer holds it.
inline std::vector<bool> plainRuleHides(std::u16string_view message,
                                        const std::vector<std::u16string>& keys) {
    const auto lowered = [](std::u16string text) {
        for (char16_t& c : text) {
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        }
        return text;
    };
    std::u16string text(message);
    std::vector<long> origin(text.size());  // where each character came from; -1 for the mask
    std::iota(origin.begin(), origin.end(), 0L);
    for (const std::u16string& key : keys) {
        const std::u16string copy = lowered(text);
        const std::u16string open = lowered(u"<" + key + u">");
        const size_t start = copy.find(open);
        if (start == std::u16string::npos) continue;
        const size_t end = copy.find(lowered(u"</" + key + u">"));
        if (end == std::u16string::npos) continue;
        const size_t content = start + open.size();
        if (end == content) continue;
        text = text.substr(0, content) + u"****" + text.substr(end);
        std::vector<long> next(origin.begin(), origin.begin() + static_cast<long>(content));
        next.insert(next.end(), 4, -1L);
        next.insert(next.end(), origin.begin() + static_cast<long>(end), origin.end());
        origin = std::move(next);
    }
    std::vector<bool> hidden(message.size(), true);
    for (long at : origin) {
        if (at >= 0) hidden[static_cast<size_t>(at)] = false;
    }
    return hidden;
}

}  // namespace pellix::testing
