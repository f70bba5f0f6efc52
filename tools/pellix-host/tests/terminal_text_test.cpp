// What the tool makes of hostile text before it reaches a terminal.
#include <gtest/gtest.h>

#include <string>

#include "terminal_text.h"

namespace pellix::host {
namespace {

// One row of the table: `text` goes through `escaped`, and the result must equal `shown` byte for
// byte, so escaping too much fails as surely as escaping too little.
struct EscapeCase {
    // Becomes the test's name suffix, so it must be unique in the table and hold no spaces or
    // punctuation.
    const char* name;
    // A std::string can hold a zero byte; the row starting with \x00 passes its length, 7, because
    // construction from a bare literal would stop there.
    std::string text;
    std::string shown;
};

class Escaped : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escaped, LeavesNoCharacterThatATerminalActsOn) {
    EXPECT_EQ(escaped(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Escaped,
    ::testing::Values(
        EscapeCase{"PlainAndNonLatinStay", "Alpha 1.0 caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80",
                   "Alpha 1.0 caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
        EscapeCase{"BackslashAndLineBreaks", "a\\b\nc\rd\te", "a\\\\b\\nc\\rd\\te"},
        EscapeCase{"ForgedLine", "x\nmessage type=forged", "x\\nmessage type=forged"},
        EscapeCase{"EscapeSequencesAndBell",
                   "\x1b[2J\x1b]0;title\x07\x1b]52;c;cGFzdGU=\x1b\\",
                   "\\x1b[2J\\x1b]0;title\\x07\\x1b]52;c;cGFzdGU=\\x1b\\\\"},
        EscapeCase{"EveryOtherC0AndDel", std::string("\x00\x01\x08\x0b\x0c\x1f\x7f", 7),
                   "\\x00\\x01\\x08\\x0b\\x0c\\x1f\\x7f"},
        EscapeCase{"C1Controls", "\xc2\x80\xc2\x9b" "2J\xc2\x9d" "0;t\xc2\x9f\xc2\xa0",
                   "\\u0080\\u009b2J\\u009d0;t\\u009f\xc2\xa0"},
        EscapeCase{"BidirectionalControls",
                   "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae\xe2\x81\xa6"
                   "\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c",
                   "\\u202a\\u202b\\u202c\\u202d\\u202e\\u2066\\u2067\\u2068\\u2069\\u200e"
                   "\\u200f\\u061c"},
        // Raw bytes that some terminals read as C1 controls, and other ill-formed UTF-8.
        EscapeCase{"BytesOutsideUtf8", "\x9b" "2J \xc0\xaf \xed\xa0\x80 \xe2\x80 \xff",
                   "\\x9b2J \\xc0\\xaf \\xed\\xa0\\x80 \\xe2\\x80 \\xff"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellix::host
