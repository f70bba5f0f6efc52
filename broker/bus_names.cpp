/*
 * Turns the four parts of an endpoint into one dotted bus name and back. endpointName escapes each
 * part, puts a tag letter before it and joins the results; parseEndpointName splits at the dots,
 * checks the tags in the same order and undoes the escaping. Escaped text holds no dot, so a dot
 * can only separate elements. The functions share no mutable state and need no order of calls.
 */
#include "bus_names.h"

#include <sys/random.h>

#include <cstdint>
#include <random>
#include <vector>

namespace pellix::bus {
namespace {

bool isAlnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Upper-case digits give -1, so "_2E" is refused and "_2e" stays the one spelling of a dot.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        // Empty pieces are kept: "A1..V2" gives three elements, so a doubled dot shows up in the
        // caller's checks.
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

}  // namespace

std::string escapeElement(std::string_view raw) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(raw.size());
    for (const char ch : raw) {
        // Unsigned, so that a byte above 0x7f shifts to an index from 0 to 15, not a negative one.
        const auto c = static_cast<unsigned char>(ch);
        if (isAlnum(c)) {
            out.push_back(ch);
        } else {
            out.push_back('_');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::optional<std::string> unescapeElement(std::string_view escaped) {
    std::string out;
    out.reserve(escaped.size());
    for (size_t i = 0; i < escaped.size(); ++i) {
        const auto c = static_cast<unsigned char>(escaped[i]);
        if (isAlnum(c)) {
            out.push_back(escaped[i]);
            continue;
        }
        // Both digits must be there: "_2" at the end of the text is refused before anything past
        // it is read.
        if (c != '_' || i + 2 >= escaped.size()) return std::nullopt;
        const int high = hexValue(escaped[i + 1]);
        const int low = hexValue(escaped[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const auto byte = static_cast<unsigned char>(high * 16 + low);
        if (isAlnum(byte)) return std::nullopt;  // never escaped: not our spelling
        out.push_back(static_cast<char>(byte));
        i += 2;
    }
    return out;
}

std::string endpointName(const EndpointName& parts) {
    std::string unique = parts.uniqueName;
    // ":1.42" goes into the name as "1_2e42"; parseEndpointName puts the colon back.
    if (!unique.empty() && unique.front() == ':') unique.erase(0, 1);
    std::string name(kEndpointPrefix);
    name += ".A" + escapeElement(parts.appId);
    name += ".V" + escapeElement(parts.appVersion);
    name += ".U" + escapeElement(unique);
    name += ".R" + escapeElement(parts.token);
    return name.size() <= kMaxNameLength ? name : std::string();
}

std::optional<EndpointName> parseEndpointName(std::string_view name) {
    // The size test comes first, so that the character after the prefix exists when it is compared
    // with a dot.
    if (name.size() <= kEndpointPrefix.size() || name.substr(0, kEndpointPrefix.size()) != kEndpointPrefix ||
        name[kEndpointPrefix.size()] != '.')
        return std::nullopt;
    const auto elements = split(name.substr(kEndpointPrefix.size() + 1), '.');
    static constexpr char kTags[] = {'A', 'V', 'U', 'R'};
    constexpr size_t kElements = sizeof kTags;
    if (elements.size() != kElements) return std::nullopt;
    std::string values[kElements];
    for (size_t i = 0; i < kElements; ++i) {
        // A tag alone is accepted: "A" stands for an empty app id.
        if (elements[i].empty() || elements[i].front() != kTags[i]) return std::nullopt;
        auto value = unescapeElement(elements[i].substr(1));
        if (!value) return std::nullopt;
        values[i] = std::move(*value);
    }
    return EndpointName{std::move(values[0]), std::move(values[1]), ":" + values[2], std::move(values[3])};
}

std::string newEndpointToken() {
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, 0) != ssize_t(sizeof bits)) bits = std::random_device{}();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    // Highest digit first; leading zeros are written too, so the length is always 16.
    for (int shift = 60; shift >= 0; shift -= 4) token.push_back(kHex[(bits >> shift) & 0xF]);
    return token;
}

std::string appNamePrefix(std::string_view appId) {
    // The closing dot keeps app id "ab" from matching the names of "abc".
    return std::string(kEndpointPrefix) + ".A" + escapeElement(appId) + ".";
}

}  // namespace pellix::bus
