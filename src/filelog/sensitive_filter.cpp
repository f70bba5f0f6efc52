#include "filelog/sensitive_filter.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace vovo {
namespace {

constexpr size_t npos = std::u16string_view::npos;

char16_t lowered(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// ---- tokens

constexpr auto kSextets = [] {
    std::array<int8_t, 128> table{};
    table.fill(-1);
    for (int i = 0; i < 26; ++i) {
        table['A' + i] = static_cast<int8_t>(i);
        table['a' + i] = static_cast<int8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<int8_t>(52 + i);
    table['-'] = 62;
    table['_'] = 63;
    return table;
}();

// The value of a Base64url character, -1 for any other.
int sextet(char16_t c) { return c < 128 ? kSextets[c] : -1; }

// Whether Base64url `part` decodes to text whose first and last characters other than JSON
// blanks are the braces of an object. Gives up at the first other leading character, so that
// ordinary words cost a character or two.
bool decodesToJsonObject(std::u16string_view part) {
    uint32_t bits = 0;
    int pending = 0;
    bool opened = false;
    unsigned last = 0;
    for (char16_t c : part) {
        bits = (bits << 6) | static_cast<uint32_t>(sextet(c));
        pending += 6;
        if (pending < 8) continue;
        pending -= 8;
        const unsigned byte = (bits >> pending) & 0xFF;
        if (byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n') continue;
        if (!opened && byte != '{') return false;
        opened = true;
        last = byte;
    }
    return opened && last == '}';
}

// Whether one of the four UTF-16 units in `word` is `unit`.
bool holdsUnit(uint64_t word, char16_t unit) {
    constexpr uint64_t kOnes = 0x0001000100010001u;
    constexpr uint64_t kTop = 0x8000800080008000u;
    const uint64_t x = word ^ (kOnes * unit);
    return ((x - kOnes) & ~x & kTop) != 0;
}

// Whether the Base64url run that ends just before the full stop at `dot` (padding aside)
// decodes to a JSON object, and a next part follows the full stop: the header of a JSON Web
// Token.
bool headerBefore(std::u16string_view message, size_t dot) {
    if (dot + 1 >= message.size() || sextet(message[dot + 1]) < 0) return false;
    size_t end = dot;
    while (end > 0 && message[end - 1] == u'=') --end;
    size_t start = end;
    while (start > 0 && sextet(message[start - 1]) >= 0) --start;
    return start < end && decodesToJsonObject(message.substr(start, end - start));
}

// ---- credentials


// Whether `text` holds `key` at `at`, without regard to the case of A..Z.
bool keyAt(std::u16string_view text, size_t at, std::u16string_view key) {
    if (at > text.size() || text.size() - at < key.size()) return false;
    for (size_t k = 0; k < key.size(); ++k) {
        if (lowered(text[at + k]) != lowered(key[k])) return false;
    }
    return true;
}

// The text as a JSON string nested `depth` times reads it: at depth 0 the characters as they
// stand, at depth d one character of depth d - 1, or an escaped pair of them that stands for
// its second one. `width` is how many characters of the text the one read spans.
struct Read {
    char16_t c;
    size_t width;
};
constexpr int kMaxDepth = 3;

Read readAt(std::u16string_view text, size_t at, int depth) {
    if (at >= text.size()) return {0, 0};
    if (depth == 0) return {text[at], 1};
    const Read first = readAt(text, at, depth - 1);
    if (first.c != u'\\' || first.width == 0) return first;
    const Read second = readAt(text, at + first.width, depth - 1);
    if (second.width == 0) return {0, 0};
    return {second.c, first.width + second.width};
}

class Masker {
public:
    Masker(std::u16string_view text, const std::vector<std::u16string>& keys)
        : text_(text), keys_(keys) {}

    std::u16string run() {
        size_t i = 0;
        while (i < text_.size()) {
            const char16_t c = text_[i];
            size_t next = npos;
            if (c == u'<') next = element(i);
            else if (c == u'"' || c == u'\\') next = member(i);
            i = next == npos ? i + 1 : next;
        }
        out_.append(text_.substr(copied_));
        return std::move(out_);
    }

private:
    // Masks [from, to) unless empty; answers `to`.
    size_t mask(size_t from, size_t to) {
        if (to > from) {
            out_.append(text_.substr(copied_, from - copied_));
            out_.append(kMask);
            copied_ = to;
        }
        return to;
    }

    // The key that stands at `at` and is followed by a character that `ends` accepts.
    template <typename Ends>
    const std::u16string* nameAt(size_t at, Ends ends) const {
        for (const std::u16string& key : keys_) {
            if (keyAt(text_, at, key) && ends(at + key.size())) return &key;
        }
        return nullptr;
    }

    // An opening tag at `open`: its content masked up to the matching closing tag or the end
    // of the text. Answers where to go on, npos when it is no such tag.
    size_t element(size_t open) {
        // A namespace prefix ("<wsse:Password>") names the same element.
        const size_t name = afterPrefix(open + 1);
        const std::u16string* key = nameAt(name, [this](size_t at) {
            return at < text_.size() &&
                   (text_[at] == u'>' || text_[at] == u'/' || isBlank(text_[at]));
        });
        if (key == nullptr) return npos;
        const std::u16string_view prefix = text_.substr(open + 1, name - open - 1);
        const size_t nameEnd = name + key->size();
        size_t at = nameEnd;
        char16_t quote = 0;
        // A tag holds no '<', not even in a quoted value: the search stops there, so that no
        // character is searched twice.
        for (; at < text_.size() && text_[at] != u'<'; ++at) {
            const char16_t c = text_[at];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (c == u'>') {
                break;
            }
        }
        // A tag that does not end: what follows its name may be the credential.
        if (at >= text_.size() || text_[at] == u'<') return mask(nameEnd, text_.size());
        if (text_[at - 1] == u'/') return at + 1;  // <password/>
        const size_t content = at + 1;
        return mask(content, closingTag(content, prefix, *key));
    }

    // Past "prefix:" at `at` (a name, then a colon), or `at` itself when there is none.
    size_t afterPrefix(size_t at) const {
        const auto isNameStart = [](char16_t c) {
            return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        };
        const auto isNameUnit = [&](char16_t c) {
            return isNameStart(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
        };
        if (at >= text_.size() || !isNameStart(text_[at])) return at;
        size_t end = at + 1;
        while (end < text_.size() && isNameUnit(text_[end])) ++end;
        return end < text_.size() && text_[end] == u':' ? end + 1 : at;
    }

    // Where "</prefix" "key>" (blanks allowed before ">") first stands from `from`, or the
    // text's end.
    size_t closingTag(size_t from, std::u16string_view prefix, std::u16string_view key) const {
        for (size_t at = text_.find(u"</", from); at != npos; at = text_.find(u"</", at + 1)) {
            size_t end = at + 2;
            if (!keyAt(text_, end, prefix) || !keyAt(text_, end + prefix.size(), key)) continue;
            end += prefix.size() + key.size();
            while (end < text_.size() && isBlank(text_[end])) ++end;
            if (end < text_.size() && text_[end] == u'>') return at;
        }
        return text_.size();
    }

    // A quoted member name at `at`, inside up to kMaxDepth JSON strings (deeper ones are not
    // recognised: each level doubles the cost of a read): its value masked.
    // Answers where to go on, npos when it is no such member.
    size_t member(size_t at) {
        for (int depth = 0; depth <= kMaxDepth; ++depth) {
            const Read quote = readAt(text_, at, depth);
            if (quote.width == 0) return npos;
            if (quote.c == u'"') return memberValue(at + quote.width, depth);
            if (quote.c != u'\\') return npos;
        }
        return npos;
    }

    size_t memberValue(size_t name, int depth) {
        const std::u16string* key = nameAt(name, [&](size_t end) {
            const Read r = readAt(text_, end, depth);
            return r.width != 0 && r.c == u'"';
        });
        if (key == nullptr) return npos;
        size_t at = name + key->size();
        at += readAt(text_, at, depth).width;  // the closing quote of the name
        Read r = readAt(text_, at, depth);
        while (r.width != 0 && isBlank(r.c)) r = readAt(text_, at += r.width, depth);
        if (r.width == 0 || r.c != u':') return npos;
        r = readAt(text_, at += r.width, depth);
        while (r.width != 0 && isBlank(r.c)) r = readAt(text_, at += r.width, depth);
        if (r.width == 0 || r.c == u'{' || r.c == u'[') return npos;
        if (r.c == u'"') return stringValue(at + r.width, depth);
        // A bare scalar runs up to the next delimiter of its depth.
        const size_t start = at;
        while (r.width != 0 && !isBlank(r.c) && r.c != u',' && r.c != u'}' && r.c != u']' &&
               r.c != u'"' && r.c != u'\\') {
            r = readAt(text_, at += r.width, depth);
        }
        return mask(start, at);
    }

    // The content of a string at `start` up to its closing quote, or the text's end.
    size_t stringValue(size_t start, int depth) {
        size_t at = start;
        for (Read r = readAt(text_, at, depth); r.width != 0; r = readAt(text_, at, depth)) {
            if (r.c == u'"') break;
            at += r.width;
            if (r.c == u'\\') at += readAt(text_, at, depth).width;  // an escaped character
        }
        at = at < text_.size() ? at : text_.size();
        return mask(start, at);
    }

    std::u16string_view text_;
    const std::vector<std::u16string>& keys_;
    std::u16string out_;
    size_t copied_ = 0;  // text_ before this is in out_
};

}  // namespace

bool mayHoldCredential(std::u16string_view message) {
    for (char16_t c : message) {
        if (c == u'<' || c == u'"') return true;
    }
    return false;
}

std::vector<std::u16string> defaultMaskKeys() {
    return {u"proxyusername", u"proxy-user", u"proxyuser",     u"user",
            u"username",      u"proxy-password", u"proxypassword", u"password"};
}

bool containsToken(std::u16string_view message) {
    // One pass that stops only at full stops (where a header ends) and at the last letter of
    // the marker, both rare in text: four units at a time otherwise. Every character is looked
    // at backwards once at most, since a run stops at the previous full stop.
    const char16_t* const text = message.data();
    const size_t n = message.size();
    const auto markerAt = [text, n](size_t at) {
        return at + 2 < n && text[at] == u'e' && text[at + 1] == u'y' && text[at + 2] == u'J';
    };
    bool markerSeen = false;  // a marker starts before i
    size_t i = 0;
    while (i < n) {
        if (i + 4 <= n) {
            uint64_t word;
            std::memcpy(&word, text + i, sizeof word);
            if (!holdsUnit(word, u'.') && !holdsUnit(word, u'J')) {
                i += 4;
                continue;
            }
        }
        const char16_t c = text[i];
        if (c == u'J') {
            markerSeen = markerSeen || (i >= 2 && markerAt(i - 2));
        } else if (c == u'.') {
            if ((markerSeen && markerAt(i + 1)) || headerBefore(message, i)) return true;
        }
        ++i;
    }
    return false;
}

std::u16string maskCredentials(std::u16string_view message,
                               const std::vector<std::u16string>& maskKeys) {
    if (!mayHoldCredential(message)) return std::u16string(message);
    return Masker(message, maskKeys).run();
}

bool filterMessage(std::u16string_view message, const std::vector<std::u16string>& maskKeys,
                   std::u16string& out) {
    if (containsToken(message)) {
        out.assign(kTokenNotice);
        return true;
    }
    if (!mayHoldCredential(message)) {
        out.assign(message);
    } else {
        out = Masker(message, maskKeys).run();
    }
    return false;
}

}  // namespace vovo
