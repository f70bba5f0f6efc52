#include "filelog/sensitive_filter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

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

// Non-zero when one of the four UTF-16 units in `word` is `unit`; its lowest set bit is the top
// bit of the first such unit (bits above it may be set where no unit is equal).
uint64_t unitsEqual(uint64_t word, char16_t unit) {
    constexpr uint64_t kOnes = 0x0001000100010001u;
    constexpr uint64_t kTop = 0x8000800080008000u;
    const uint64_t x = word ^ (kOnes * unit);
    return (x - kOnes) & ~x & kTop;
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

bool isWordUnit(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_';
}

// Where a setting's or an option's bare value ends.
bool endsBareValue(char16_t c) {
    return isBlank(c) || c == u'&' || c == u';' || c == u',' || c == u'"' || c == u'\'' ||
           c == u'<' || c == u'>';
}

// Spans in order, merged where they overlap or touch; sorted and compacted in place.
std::vector<MaskedSpan> merged(std::vector<MaskedSpan> spans) {
    std::sort(spans.begin(), spans.end(),
              [](const MaskedSpan& a, const MaskedSpan& b) { return a.from < b.from; });
    size_t kept = 0;
    for (const MaskedSpan& span : spans) {
        if (span.to <= span.from) continue;
        if (kept > 0 && span.from <= spans[kept - 1].to) {
            spans[kept - 1].to = std::max(spans[kept - 1].to, span.to);
        } else {
            spans[kept++] = span;
        }
    }
    spans.resize(kept);
    return spans;
}

// The plain rule, followed exactly: for each name in order, the first "<name>" and the first
// "</name>" of the text as the previous names left it, and what lies between them replaced.
// The text is kept as the pieces of the message it is made of: every replacement puts the mask
// between two pieces, and no tag can hold the mask, so each tag found lies within one piece.
// A closing tag before the opening one repeats the text between them (the rule takes what
// follows the closing tag); later names search that repeated text like any other.
// Answers the characters of the message that the result no longer holds.
class PlainRule {
public:
    PlainRule(std::u16string_view text, const std::vector<std::u16string>& keys)
        : text_(text), keys_(keys) {}

    std::vector<MaskedSpan> hidden() {
        for (size_t i = text_.find(u'<'); i != npos; i = text_.find(u'<', i + 1)) lessThan_.push_back(i);
        if (lessThan_.empty()) return {};
        pieces_.reserve(8);
        pieces_.push_back({0, text_.size()});
        for (const std::u16string& key : keys_) apply(key);
        return complement();
    }

private:
    struct Found {
        size_t piece;
        size_t at;
    };

    // Whether "<key>" (or "</key>") stands at `at`.
    bool tagAt(size_t at, std::u16string_view key, bool closing) const {
        const size_t name = at + (closing ? 2 : 1);
        const size_t end = name + key.size();
        if (end >= text_.size() || text_[end] != u'>') return false;
        if (closing && text_[at + 1] != u'/') return false;
        return keyAt(text_, name, key);
    }

    // Where each tag of `key` stands, in `at`: one look at each '<' of the message.
    void tagsOf(std::u16string_view key, bool closing, std::vector<size_t>& at) const {
        at.clear();
        for (size_t lt : lessThan_) {
            if (tagAt(lt, key, closing)) at.push_back(lt);
        }
    }

    // The first of `tags` that lies whole within a piece, in the order of the pieces: a search
    // per piece, so that repeated text costs no more than its pieces.
    std::optional<Found> first(const std::vector<size_t>& tags, size_t length) const {
        for (size_t p = 0; p < pieces_.size(); ++p) {
            const auto it = std::lower_bound(tags.begin(), tags.end(), pieces_[p].from);
            if (it != tags.end() && *it + length <= pieces_[p].to) return Found{p, *it};
        }
        return std::nullopt;
    }

    void apply(const std::u16string& key) {
        tagsOf(key, false, opens_);
        const std::optional<Found> open = first(opens_, key.size() + 2);
        if (!open) return;
        tagsOf(key, true, closes_);
        const std::optional<Found> close = first(closes_, key.size() + 3);
        if (!close) return;
        const size_t content = open->at + key.size() + 2;
        if (close->piece == open->piece && close->at == content) return;  // empty
        const auto at = [this](size_t piece) { return pieces_.begin() + static_cast<long>(piece); };
        if (close->piece >= open->piece) {
            // The usual case, in place: the opening tag's piece ends after it, and the closing
            // tag's piece starts with it; the pieces between go.
            const MaskedSpan after{close->at, pieces_[close->piece].to};
            pieces_[open->piece].to = content;
            if (close->piece == open->piece) {
                pieces_.insert(at(open->piece + 1), after);
            } else {
                pieces_[open->piece + 1] = after;
                pieces_.erase(at(open->piece + 2), at(close->piece + 1));
            }
            return;
        }
        std::vector<MaskedSpan> next(pieces_.begin(), at(open->piece));
        next.push_back({pieces_[open->piece].from, content});
        next.push_back({close->at, pieces_[close->piece].to});
        next.insert(next.end(), at(close->piece + 1), pieces_.end());
        pieces_ = std::move(next);
    }

    std::vector<MaskedSpan> complement() {
        std::vector<MaskedSpan> hidden;
        size_t at = 0;
        for (const MaskedSpan& kept : merged(std::move(pieces_))) {
            if (kept.from > at) hidden.push_back({at, kept.from});
            at = std::max(at, kept.to);
        }
        if (at < text_.size()) hidden.push_back({at, text_.size()});
        return hidden;
    }

    std::u16string_view text_;
    const std::vector<std::u16string>& keys_;
    std::vector<size_t> lessThan_;  // where each '<' of the message stands
    std::vector<size_t> opens_, closes_;  // the tags of one key, reused from key to key
    std::vector<MaskedSpan> pieces_;
};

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

// One pass over the message that recognises each masked form where it starts and goes on past
// what it masked, so that no character is searched twice.
class Masker {
public:
    Masker(std::u16string_view text, const std::vector<std::u16string>& keys)
        : text_(text), keys_(keys) {
        kinds_['<'] = Kind::Element;
        kinds_['"'] = kinds_['\\'] = Kind::Member;
        kinds_['&'] = Kind::Escaped;
        kinds_[':'] = Kind::Url;
        for (const std::u16string& key : keys_) {
            const char16_t first = key.empty() ? 0 : lowered(key[0]);
            if (first >= u'a' && first <= u'z') {
                kinds_[first] = kinds_[first - u'a' + u'A'] = Kind::Name;
            }
        }
    }

    std::vector<MaskedSpan> run() {
        size_t i = 0;
        while (i < text_.size()) {
            const char16_t c = text_[i];
            size_t next = npos;
            switch (c < 128 ? kinds_[c] : Kind::None) {
                case Kind::None: break;
                case Kind::Element: next = element(i); break;
                case Kind::Member: next = member(i); break;
                case Kind::Escaped: next = escapedElement(i); break;
                case Kind::Url: next = userInfo(i); break;
                case Kind::Name:
                    if (i == 0 || !isWordUnit(text_[i - 1])) next = setting(i);
                    break;
            }
            i = next == npos ? i + 1 : next;
        }
        return std::move(spans_);
    }

private:
    // Masks [from, to) unless empty; answers `to`.
    size_t mask(size_t from, size_t to) {
        if (to > from) spans_.push_back({from, to});
        return to;
    }

    // The key that stands at `at` and is followed by a character that `ends` accepts.
    template <typename Ends>
    const std::u16string* nameAt(size_t at, Ends ends) const {
        if (at >= text_.size()) return nullptr;
        const char16_t first = lowered(text_[at]);
        for (const std::u16string& key : keys_) {
            if (!key.empty() && lowered(key[0]) != first) continue;
            if (keyAt(text_, at, key) && ends(at + key.size())) return &key;
        }
        return nullptr;
    }

    bool endsTagName(size_t at) const {
        return at < text_.size() &&
               (text_[at] == u'>' || text_[at] == u'/' || isBlank(text_[at]));
    }

    // An opening tag at `open`: its content masked up to the matching closing tag or the end
    // of the text. Answers where to go on, npos when it is no such tag.
    size_t element(size_t open) {
        // A namespace prefix ("<wsse:Password>") names the same element.
        const size_t name = afterPrefix(open + 1);
        const std::u16string* key = nameAt(name, [this](size_t at) { return endsTagName(at); });
        if (key == nullptr) return npos;
        const std::u16string_view prefix = text_.substr(open + 1, name - open - 1);
        const size_t nameEnd = name + key->size();
        const size_t at = tagEnd(nameEnd);
        // A tag that does not end: what follows its name may be the credential.
        if (at >= text_.size() || text_[at] == u'<') return mask(nameEnd, text_.size());
        if (text_[at - 1] == u'/') return at + 1;  // <password/>
        const size_t content = at + 1;
        return mask(content, closingTag(content, prefix, *key));
    }

    // The '>' that ends the tag whose name ends at `from`, or the next '<' (or the text's end)
    // where it does not end before one; masked attributes on the way are masked. A tag holds no
    // '<', not even in a quoted value: the search stops there, so that no character is searched
    // twice. The attributes of other elements are settings to the main pass.
    size_t tagEnd(size_t from) {
        const size_t lt = std::min(text_.find(u'<', from), text_.size());
        const std::u16string_view tag = text_.substr(0, lt);
        size_t at = from;
        while (at < lt && text_[at] != u'>') {
            const char16_t c = text_[at];
            if (c == u'"' || c == u'\'') {
                const size_t close = tag.find(c, at + 1);
                if (close == npos) return lt;
                at = close + 1;
            } else if (isBlank(c) && at + 1 < lt && isWordUnit(text_[at + 1])) {
                const size_t next = setting(at + 1);
                if (next != npos && next > lt) return lt;
                at = next == npos ? at + 1 : next;
            } else {
                ++at;
            }
        }
        return at;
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

    // An element written XML-escaped at `at` ("&lt;password&gt;...&lt;/password&gt;"): its
    // content masked up to its escaped closing tag or the end of the text.
    size_t escapedElement(size_t at) {
        static constexpr std::u16string_view kLt = u"&lt;";
        static constexpr std::u16string_view kGt = u"&gt;";
        if (!keyAt(text_, at, kLt)) return npos;
        const size_t name = afterPrefix(at + kLt.size());
        const std::u16string* key = nameAt(name, [this](size_t end) {
            return keyAt(text_, end, kGt) || endsTagName(end);
        });
        if (key == nullptr) return npos;
        const std::u16string_view prefix = text_.substr(at + kLt.size(), name - at - kLt.size());
        const size_t nameEnd = name + key->size();
        size_t gt = nameEnd;
        while (gt < text_.size() && !keyAt(text_, gt, kGt) && !keyAt(text_, gt, kLt)) ++gt;
        if (gt >= text_.size() || !keyAt(text_, gt, kGt)) return mask(nameEnd, text_.size());
        if (text_[gt - 1] == u'/') return gt + kGt.size();
        const size_t content = gt + kGt.size();
        size_t close = content;
        for (; close < text_.size(); ++close) {
            if (!keyAt(text_, close, u"&lt;/")) continue;
            size_t end = close + 5;
            if (!keyAt(text_, end, prefix) || !keyAt(text_, end + prefix.size(), *key)) continue;
            end += prefix.size() + key->size();
            while (end < text_.size() && isBlank(text_[end])) ++end;
            if (keyAt(text_, end, kGt)) break;
        }
        return mask(content, close);
    }

    // A name at a word's start followed by "=" (a setting), or after a dash and followed by
    // blanks (a command-line option): its value masked.
    size_t setting(size_t at) {
        const bool option = at > 0 && text_[at - 1] == u'-';
        size_t valueAt = npos;
        const std::u16string* key = nameAt(at, [&](size_t end) {
            size_t next = end;
            while (next < text_.size() && isBlank(text_[next])) ++next;
            if (next < text_.size() && text_[next] == u'=') {
                ++next;
                while (next < text_.size() && isBlank(text_[next])) ++next;
            } else if (!option || next == end) {
                return false;
            }
            valueAt = next;
            return true;
        });
        if (key == nullptr) return npos;
        if (valueAt >= text_.size()) return valueAt;
        const char16_t quote = text_[valueAt];
        if (quote == u'"' || quote == u'\'') {
            const size_t close = text_.find(quote, valueAt + 1);
            const size_t end = close == npos ? text_.size() : close;
            mask(valueAt + 1, end);
            return close == npos ? end : close + 1;
        }
        size_t end = valueAt;
        while (end < text_.size() && !endsBareValue(text_[end])) ++end;
        return mask(valueAt, end);
    }

    // "://" at `at`: the user info before the host's '@', its user and its password apart.
    size_t userInfo(size_t at) {
        if (!keyAt(text_, at, u"://")) return npos;
        const size_t start = at + 3;
        size_t end = start;
        size_t atSign = npos;
        for (; end < text_.size(); ++end) {
            const char16_t c = text_[end];
            if (c == u'/' || c == u'?' || c == u'#' || isBlank(c) || c == u'<' || c == u'>' ||
                c == u'"' || c == u'\'') {
                break;
            }
            if (c == u'@') atSign = end;
        }
        if (atSign == npos) return start;
        const size_t colon = text_.substr(0, atSign).find(u':', start);
        if (colon != npos) {
            mask(start, colon);
            mask(colon + 1, atSign);
        } else {
            mask(start, atSign);
        }
        return atSign + 1;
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
        if (r.width == 0) return npos;
        if (r.c == u'"') return stringValue(at + r.width, depth);
        if (r.c == u'{' || r.c == u'[') return containerValue(at + r.width, depth);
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
        return mask(start, stringEnd(start, depth));
    }

    size_t stringEnd(size_t start, int depth) const {
        size_t at = start;
        for (Read r = readAt(text_, at, depth); r.width != 0; r = readAt(text_, at, depth)) {
            if (r.c == u'"') break;
            at += r.width;
            if (r.c == u'\\') at += readAt(text_, at, depth).width;  // an escaped character
        }
        return at < text_.size() ? at : text_.size();
    }

    // The content of an array or object at `start` (past its bracket) up to the bracket that
    // closes it, or the text's end; strings inside may hold brackets.
    size_t containerValue(size_t start, int depth) {
        size_t at = start;
        size_t open = 1;
        for (Read r = readAt(text_, at, depth); r.width != 0; r = readAt(text_, at, depth)) {
            if (r.c == u'"') {
                at = stringEnd(at + r.width, depth);
                at += readAt(text_, at, depth).width;
                continue;
            }
            if (r.c == u'{' || r.c == u'[') ++open;
            if ((r.c == u'}' || r.c == u']') && --open == 0) break;
            at += r.width;
        }
        return mask(start, at < text_.size() ? at : text_.size());
    }

    std::u16string_view text_;
    const std::vector<std::u16string>& keys_;
    // What may start at each ASCII unit; Name for the first letters of the keys.
    enum class Kind : uint8_t { None, Element, Member, Escaped, Url, Name };
    std::array<Kind, 128> kinds_{};
    std::vector<MaskedSpan> spans_;
};

constexpr auto kCredentialUnits = [] {
    std::array<bool, 128> table{};
    for (char c : {'<', '"', '&', '=', '@', '-'}) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// What one unit tells the pre-scan of a message (sensitiveHints).
constexpr uint8_t kTokenUnit = 1, kCredentialUnit = 2, kHeaderStartUnit = 4, kBase64Unit = 8;
constexpr auto kHintFlags = [] {
    std::array<uint8_t, 128> table{};
    for (size_t c = 0; c < table.size(); ++c) {
        table[c] = static_cast<uint8_t>((kCredentialUnits[c] ? kCredentialUnit : 0) |
                                        (kSextets[c] >= 0 ? kBase64Unit : 0));
    }
    table['.'] |= kTokenUnit;
    table['e'] |= kHeaderStartUnit;
    table['I'] |= kHeaderStartUnit;
    table['C'] |= kHeaderStartUnit;
    table['D'] |= kHeaderStartUnit;
    return table;
}();

std::u16string masked(std::u16string_view message, const std::vector<MaskedSpan>& spans) {
    std::u16string out;
    out.reserve(message.size());
    size_t copied = 0;
    for (const MaskedSpan& span : spans) {
        out.append(message.substr(copied, span.from - copied));
        out.append(kMask);
        copied = span.to;
    }
    out.append(message.substr(copied));
    return out;
}

}  // namespace

bool mayHoldCredential(std::u16string_view message) {
    for (char16_t c : message) {
        if (c < 128 && kCredentialUnits[c]) return true;
    }
    return false;
}

[[gnu::hot]]
SensitiveHints sensitiveHints(std::u16string_view message) {
    // A token needs a full stop, and a Base64url run that starts (at the message's start or
    // after a unit outside the alphabet) with the first letter of an encoded '{' ('e') or of
    // an encoded blank ('I' space, 'C' tab or line feed, 'D' carriage return): its header's
    // run, or the marker after a full stop. Dotted names and sentences rarely have both.
    const auto flagsOf = [](char16_t c) -> unsigned { return c < 128 ? kHintFlags[c] : 0u; };
    const char16_t* const text = message.data();
    const size_t n = message.size();
    if (n == 0) return {};
    unsigned flags = flagsOf(text[0]);
    bool started = (flags & kHeaderStartUnit) != 0;
    // Eight units at a time beside the eight before them (a vector of the compiler's, lowered
    // to plain code where the target has none), the rest one by one through the table.
    using Units = uint16_t __attribute__((vector_size(16)));
    using Lanes = int16_t __attribute__((vector_size(16)));
    // Compared as the lanes' own type: clang 14 fails on a char16_t operand.
    constexpr auto unit = [](char16_t c) { return static_cast<uint16_t>(c); };
    Lanes dots{}, credentials{}, starts{};
    size_t i = 1;
    for (; i + 8 <= n; i += 8) {
        Units v, before;
        std::memcpy(&v, text + i, sizeof v);
        std::memcpy(&before, text + i - 1, sizeof before);
        dots |= v == unit(u'.');
        credentials |= (v == unit(u'<')) | (v == unit(u'"')) | (v == unit(u'&')) |
                       (v == unit(u'=')) | (v == unit(u'@')) | (v == unit(u'-'));
        const Units lowered = before | unit(u' ');
        const Lanes base64Before = (lowered - unit(u'a') < unit(26)) |
                                   (before - unit(u'0') < unit(10)) | (before == unit(u'-')) |
                                   (before == unit(u'_'));
        starts |= ((v == unit(u'e')) | (v == unit(u'I')) | (v == unit(u'C')) |
                   (v == unit(u'D'))) & ~base64Before;
    }
    const auto any = [](const Lanes& lanes) {  // by reference: a vector argument's ABI varies
        uint64_t words[2];
        std::memcpy(words, &lanes, sizeof words);
        return (words[0] | words[1]) != 0;
    };
    if (any(dots)) flags |= kTokenUnit;
    if (any(credentials)) flags |= kCredentialUnit;
    started = started || any(starts);
    for (; i < n; ++i) {
        const unsigned unit = flagsOf(text[i]);
        flags |= unit;
        started = started ||
                  ((unit & kHeaderStartUnit) != 0 && (flagsOf(text[i - 1]) & kBase64Unit) == 0);
    }
    return {(flags & kTokenUnit) != 0 && started, (flags & kCredentialUnit) != 0};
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
    constexpr char16_t kMarkerEnd = kTokenMarker.back();
    const auto markerAt = [message](size_t at) {
        return at < message.size() && message.substr(at).starts_with(kTokenMarker);
    };
    bool markerSeen = false;  // a marker starts before i
    size_t i = 0;
    while (i < n) {
        if (i + 4 <= n) {
            uint64_t word;
            std::memcpy(&word, text + i, sizeof word);
            const uint64_t found = unitsEqual(word, u'.') | unitsEqual(word, kMarkerEnd);
            if (found == 0) {
                i += 4;
                continue;
            }
            i += static_cast<size_t>(std::countr_zero(found)) / 16;  // the first one found
        }
        const char16_t c = text[i];
        if (c == kMarkerEnd) {
            markerSeen = markerSeen || (i + 1 >= kTokenMarker.size() && markerAt(i + 1 - kTokenMarker.size()));
        } else if (c == u'.') {
            if ((markerSeen && markerAt(i + 1)) || headerBefore(message, i)) return true;
        }
        ++i;
    }
    return false;
}

std::vector<MaskedSpan> credentialSpans(std::u16string_view message,
                                        const std::vector<std::u16string>& maskKeys) {
    if (!mayHoldCredential(message)) return {};
    std::vector<MaskedSpan> spans = Masker(message, maskKeys).run();
    const std::vector<MaskedSpan> plain = PlainRule(message, maskKeys).hidden();
    spans.insert(spans.end(), plain.begin(), plain.end());
    return merged(std::move(spans));
}

std::u16string maskCredentials(std::u16string_view message,
                               const std::vector<std::u16string>& maskKeys) {
    return masked(message, credentialSpans(message, maskKeys));
}

}  // namespace vovo
