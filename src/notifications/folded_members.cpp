#include "notifications/folded_members.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <json/json.h>

namespace {

constexpr size_t kUnseen = std::numeric_limits<size_t>::max();

std::string_view memberName(const Json::Value::const_iterator& it) {
    const char* end = nullptr;
    const char* begin = it.memberName(&end);
    return std::string_view(begin, static_cast<size_t>(end - begin));
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Index just past the string token that starts with the quote at `at`.
size_t skipString(std::string_view text, size_t at) {
    for (size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

// Index just past the comment that starts with the slash at `at`, or `at` for a lone slash.
size_t skipComment(std::string_view text, size_t at) {
    if (at + 1 >= text.size()) {
        return at;
    }
    if (text[at + 1] == '/') {
        size_t end = text.find_first_of("\r\n", at + 2);
        return end == std::string_view::npos ? text.size() : end;
    }
    if (text[at + 1] == '*') {
        size_t end = text.find("*/", at + 2);
        return end == std::string_view::npos ? text.size() : end + 2;
    }
    return at;
}

// A member name token as the reader decodes it.
std::string decodeName(std::string_view token) {
    if (token.find('\\') == std::string_view::npos) {
        return std::string(token.substr(1, token.size() - 2));
    }
    Json::Reader reader;
    Json::Value decoded;
    if (!reader.parse(token.data(), token.data() + token.size(), decoded, false) ||
        !decoded.isString()) {
        return std::string();
    }
    return decoded.asString();
}

// Sets, for each name in `firstSeen`, the ordinal of its first occurrence among the object's
// own member names. `text` runs from the object's opening brace; the reader has accepted it.
void readWrittenOrder(std::string_view text,
                      std::unordered_map<std::string_view, size_t>& firstSeen) {
    size_t ordinal = 0;
    int depth = 0;
    size_t i = 1;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            size_t end = skipString(text, i);
            if (depth == 0) {
                size_t next = end;
                while (next < text.size() && isJsonSpace(text[next])) {
                    ++next;
                }
                if (next < text.size() && text[next] == ':') {
                    auto found = firstSeen.find(decodeName(text.substr(i, end - i)));
                    if (found != firstSeen.end() && found->second > ordinal) {
                        found->second = ordinal;
                    }
                    ++ordinal;
                }
            }
            i = end;
            continue;
        }
        if (c == '/') {
            size_t end = skipComment(text, i);
            if (end != i) {
                i = end;
                continue;
            }
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) {
                break;
            }
            --depth;
        }
        ++i;
    }
}

}  // namespace

void findFoldedMembers(const Json::Value& object, std::string_view document,
                       const std::string_view* names, size_t count, const Json::Value** found) {
    // Most payloads spell each name once: one pass notes the first match of each name and
    // whether a case variant turned up beside it, a bit per name.
    count = std::min(count, kMaxFoldedNames);
    for (size_t i = 0; i < count; ++i) {
        found[i] = nullptr;
    }
    unsigned seen = 0;       // a member matched the name
    unsigned several = 0;    // more than one did
    unsigned misspelt = 0;   // the first that did is a case variant of it
    // Only a name of the same length can match: each member is compared with those alone (the
    // last bucket holds every longer length).
    constexpr size_t kBuckets = 32;
    const auto bucketOf = [](size_t length) { return std::min(length, kBuckets - 1); };
    std::array<uint8_t, kBuckets> ofLength{};
    for (size_t i = 0; i < count; ++i) {
        ofLength[bucketOf(names[i].size())] |= static_cast<uint8_t>(1u << i);
    }
    const auto end = object.end();
    for (auto it = object.begin(); it != end; ++it) {
        std::string_view name = memberName(it);
        for (unsigned candidates = ofLength[bucketOf(name.size())]; candidates != 0;
             candidates &= candidates - 1) {
            const size_t i = static_cast<size_t>(__builtin_ctz(candidates));
            const unsigned bit = 1u << i;
            // The name as spelt, the usual case, before the folded comparison.
            const bool exact = name == names[i];
            if (exact || foldedEqual(name, names[i])) {
                if ((seen & bit) == 0) {
                    seen |= bit;
                    found[i] = &*it;
                    if (!exact) misspelt |= bit;
                } else {
                    several |= bit;
                }
                break;
            }
        }
    }
    for (unsigned refused = misspelt & ~several; refused != 0; refused &= refused - 1) {
        found[__builtin_ctz(refused)] = nullptr;
    }
    if (several == 0) {
        return;
    }

    // Each variant's value is the last one written under that exact name, so the latest offset
    // is the value written last of all. A variant written more than once carries the offset of
    // its last occurrence only, so which variant came first is read from the object's text.
    std::unordered_map<std::string_view, size_t> firstSeen;
    std::vector<std::vector<std::pair<std::string_view, const Json::Value*>>> groups(count);
    for (auto it = object.begin(); it != object.end(); ++it) {
        std::string_view name = memberName(it);
        for (size_t i = 0; i < count; ++i) {
            if ((several >> i) & 1u && foldedEqual(name, names[i])) {
                groups[i].emplace_back(name, &*it);
                firstSeen.emplace(name, kUnseen);
                break;
            }
        }
    }
    ptrdiff_t start = object.getOffsetStart();
    ptrdiff_t limit = object.getOffsetLimit();
    if (start >= 0 && limit > start && static_cast<size_t>(limit) <= document.size()) {
        readWrittenOrder(
            document.substr(static_cast<size_t>(start), static_cast<size_t>(limit - start)),
            firstSeen);
    }
    for (size_t i = 0; i < count; ++i) {
        if (((several >> i) & 1u) == 0) {
            continue;
        }
        const auto* latest = &groups[i].front();
        const auto* earliest = &groups[i].front();
        for (const auto& candidate : groups[i]) {
            if (candidate.second->getOffsetStart() > latest->second->getOffsetStart()) {
                latest = &candidate;
            }
            size_t at = firstSeen[candidate.first];
            size_t earliestAt = firstSeen[earliest->first];
            if (at < earliestAt ||
                (at == earliestAt &&
                 candidate.second->getOffsetStart() < earliest->second->getOffsetStart())) {
                earliest = &candidate;
            }
        }
        found[i] = earliest->first == names[i] ? latest->second : nullptr;
    }
}
