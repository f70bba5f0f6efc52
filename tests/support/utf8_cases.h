// The table of UTF-8 byte sequences that every user of the one decoder is tested with: the
// codec, the XML text writer and the bus library's validator. Each row gives what the codec
// makes of the bytes (one U+FFFD per maximal ill-formed subpart) and whether they are
// well-formed.
#pragma once

#include <string_view>

namespace pellix::testing {

struct Utf8Case {
    const char* name;
    std::string_view bytes;
    std::u16string_view decoded;
    bool valid;
};

inline constexpr Utf8Case kUtf8Cases[] = {
    {"Ascii", "abc", u"abc", true},
    {"TwoBytes", "\xC3\xA9", u"\u00E9", true},
    {"ThreeBytes", "\xE2\x82\xAC", u"\u20AC", true},
    {"FourBytes", "\xF0\x9F\x98\x80", u"\U0001F600", true},
    {"SmallestOfEachLength", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", u"\u0080\u0800\U00010000",
     true},
    {"LargestScalar", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
    {"BesideTheSurrogates", "\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000", true},
    {"ReplacementCharacterItself", "\xEF\xBF\xBD", u"\uFFFD", true},
    {"OverlongTwoBytes", "\xC0\xAF", u"\uFFFD\uFFFD", false},
    {"OverlongC1", "x\xC1\xBFy", u"x\uFFFD\uFFFDy", false},
    {"OverlongThreeBytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", false},
    {"OverlongFourBytes", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
    {"HighSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
    {"EncodedSurrogatePair", "\xED\xA0\xBD\xED\xB8\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD",
     false},
    {"AboveU10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
    {"LeadF5", "\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
    {"LeadFF", "a\xFF", u"a\uFFFD", false},
    {"StrayContinuation", "\x80z", u"\uFFFDz", false},
    {"CutTwoBytes", "a\xC3", u"a\uFFFD", false},
    {"CutThreeBytes", "\xE2\x82", u"\uFFFD", false},
    {"CutFourBytes", "\xF0\x9F\x98", u"\uFFFD", false},
    {"CutThenText", "\xF0\x9F\x98z\xE2\x82", u"\uFFFDz\uFFFD", false},
    {"LeadThenLead", "\xC3\xC3\xA9", u"\uFFFD\u00E9", false},
};

}  // namespace pellix::testing
