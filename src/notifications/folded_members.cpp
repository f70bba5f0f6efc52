#include "notifications/folded_members.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include <json/json.h>

namespace {

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

std::string fold(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        if (isUpper(c)) {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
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

struct Candidate {
    std::string_view name;
    std::string folded;
    const Json::Value* value;
};

}  // namespace

void listFoldedMembers(const Json::Value& object, std::string_view document,
                       std::vector<FoldedMember>& out) {
    out.clear();
    std::vector<Candidate> candidates;
    bool anyUpper = false;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const char* end = nullptr;
        const char* begin = it.memberName(&end);
        std::string_view name(begin, static_cast<size_t>(end - begin));
        anyUpper = anyUpper || std::any_of(name.begin(), name.end(), isUpper);
        candidates.push_back({name, std::string(), &*it});
    }
    if (!anyUpper) {
        // The reader's own order is byte order, and equal names were merged by the reader.
        for (const Candidate& candidate : candidates) {
            out.push_back({candidate.name, candidate.value});
        }
        return;
    }
    for (Candidate& candidate : candidates) {
        candidate.folded = fold(candidate.name);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.folded < b.folded; });

    // A variant written more than once carries the offset of its last occurrence only, so
    // which variant came first is read from the object's text, once, for all groups.
    constexpr size_t kUnseen = std::numeric_limits<size_t>::max();
    std::unordered_map<std::string_view, size_t> firstSeen;
    std::vector<std::pair<size_t, size_t>> groups;
    for (size_t first = 0; first < candidates.size();) {
        size_t last = first + 1;
        while (last < candidates.size() && candidates[last].folded == candidates[first].folded) {
            ++last;
        }
        groups.emplace_back(first, last);
        if (last - first > 1) {
            for (size_t i = first; i < last; ++i) {
                firstSeen.emplace(candidates[i].name, kUnseen);
            }
        }
        first = last;
    }
    if (!firstSeen.empty()) {
        ptrdiff_t start = object.getOffsetStart();
        ptrdiff_t limit = object.getOffsetLimit();
        if (start >= 0 && limit > start && static_cast<size_t>(limit) <= document.size()) {
            readWrittenOrder(document.substr(static_cast<size_t>(start),
                                             static_cast<size_t>(limit - start)),
                             firstSeen);
        }
    }

    for (auto [first, last] : groups) {
        if (last - first == 1) {
            out.push_back({candidates[first].name, candidates[first].value});
            continue;
        }
        // Each variant's value is the last one written under that exact name, so the latest
        // offset is the value written last of all.
        const Candidate* latest = &candidates[first];
        const Candidate* earliest = &candidates[first];
        for (size_t i = first + 1; i < last; ++i) {
            const Candidate& candidate = candidates[i];
            if (candidate.value->getOffsetStart() > latest->value->getOffsetStart()) {
                latest = &candidate;
            }
            size_t at = firstSeen[candidate.name];
            size_t earliestAt = firstSeen[earliest->name];
            if (at < earliestAt ||
                (at == earliestAt &&
                 candidate.value->getOffsetStart() < earliest->value->getOffsetStart())) {
                earliest = &candidate;
            }
        }
        out.push_back({earliest->name, latest->value});
    }
}
