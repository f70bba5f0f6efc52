// The one UTF-8 decoder and the codec built on it, over the shared table of cases.
#include "util/utf8_decode.h"

#include <gtest/gtest.h>

#include <string>

#include "support/utf8_cases.h"
#include "util/utf_codec.h"

namespace pellix::testing {
namespace {

class Utf8Table : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Table, TheDecoderTellsWellFormedSequencesAndTheirCodePoints) {
    const auto* p = reinterpret_cast<const unsigned char*>(GetParam().bytes.data());
    const auto* const end = p + GetParam().bytes.size();
    bool valid = true;
    std::u32string codes;
    while (p < end) {
        const utf::Utf8Sequence sequence = utf::decodeUtf8(p, end);
        ASSERT_GE(sequence.length, 1u);
        ASSERT_LE(sequence.length, static_cast<uint32_t>(end - p));  // reads nothing past the end
        valid = valid && sequence.valid;
        codes += sequence.code;
        p += sequence.length;
    }
    EXPECT_EQ(valid, GetParam().valid);
    std::u16string units;
    for (char32_t c : codes) {
        if (c < 0x10000) {
            units += static_cast<char16_t>(c);
        } else {
            units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    EXPECT_EQ(units, GetParam().decoded);
}

TEST_P(Utf8Table, TheCodecGivesOneReplacementPerIllFormedSubpart) {
    std::u16string out;
    utf::appendUtf16(GetParam().bytes, out);
    EXPECT_EQ(out, GetParam().decoded);
    // The same inside a run of ASCII long enough for the codec's word-at-a-time loop.
    const std::string padding(17, 'p');
    out.clear();
    utf::appendUtf16(padding + std::string(GetParam().bytes) + padding, out);
    const std::u16string widePadding(17, u'p');
    EXPECT_EQ(out, widePadding + std::u16string(GetParam().decoded) + widePadding);
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Table, ::testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellix::testing
