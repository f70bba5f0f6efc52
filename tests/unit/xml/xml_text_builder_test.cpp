// The direct text builder must write exactly what XMLParser serialises for the same document.
#include "xml/xml_text_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/string_utils.h"
#include "xml/xml_parser.h"

namespace {

// The name becomes part of the generated test name, and the text is used as the content of two
// elements.
struct TextCase {
    const char* name;
    std::u16string text;
};

// Explicit unit lists and lengths are used where a plain literal would not do, as for lone
// surrogates or for a NUL in the middle: "cut", the NUL and "here" make 8 units.
const std::vector<TextCase> kTexts = {
    {"empty", u""},
    {"plain", u"Backup finished"},
    {"markup_characters", u"a < b && c > d"},
    {"quotes_and_apostrophes", u"\"quoted\" 'single'"},
    {"cdata_end", u"]]>"},
    {"non_ascii", u"Gr\u00FC\u00DFe \u20AC"},
    {"surrogate_pair", u"\U0001F600"},
    {"lone_high_surrogate", std::u16string{u'x', 0xD800, u'y'}},
    {"lone_low_surrogate", std::u16string{0xDC00}},
    {"control_characters", std::u16string{u'a', 0x01, u'\t', u'\n', u'\r', u'b'}},
    {"non_characters", std::u16string{0xFFFE, u'z', 0xFFFF}},
    {"embedded_nul", std::u16string(u"cut\0here", 8)},
    {"whitespace_only", u"  "},
};

class XmlTextBuilderTest : public testing::TestWithParam<TextCase> {};

// Builds one document twice, first through XMLParser with a grafted fragment and then directly as
// text, and requires equal output. The parser's result is the reference, so no escaped text is
// spelled out here.
TEST_P(XmlTextBuilderTest, WritesWhatXmlParserSerialises) {
    const std::u16string& text = GetParam().text;

    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(u"<data/>"));
    XmlNode root;
    ASSERT_TRUE(parser.getRootNode(root));
    XMLParser fragment;
    ASSERT_TRUE(fragment.initWithXMLString(u"<observersList/>"));
    XmlNode fragmentRoot;
    ASSERT_TRUE(fragment.getRootNode(fragmentRoot));
    // The text is placed once inside the grafted fragment and once directly under the root, so
    // that it is compared at both depths.
    fragment.addChildToNode(u"type", text, fragmentRoot);
    fragment.addChildToNode(u"subtype", u"", fragmentRoot);
    ASSERT_TRUE(parser.addChildToNode(fragmentRoot, root));
    parser.addChildToNode(u"namespace", text, root);
    std::u16string expected;
    ASSERT_TRUE(parser.getXMLString(expected));

    // The text already in the string must survive, which shows that the builder appends and does
    // not overwrite.
    std::u16string written = u"kept:";
    {
        // The inner scope ends the builder's life before the string is compared.
        XmlTextBuilder builder(written);
        builder.open("data");
        builder.open("observersList");
        builder.element("type", text);
        builder.element("subtype", u"");
        builder.close("observersList");
        builder.element("namespace", text);
        builder.close("data");
    }
    EXPECT_EQ(written, u"kept:" + expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, XmlTextBuilderTest, testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

// A UTF-8 text is written as its UTF-16 conversion would be, also as the first child of an
// element whose start tag is still open, where a text that is not plain ASCII is taken back
// and written again.
struct Utf8Case {
    const char* name;
    std::string text;
};

// Compares the builder's two ways of writing an element, so each case needs only its input bytes
// and no expected output.
class XmlTextBuilderUtf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(XmlTextBuilderUtf8Test, WritesWhatTheUtf16ConversionGives) {
    // Builds the same document with whichever writer it is given. The element comes directly after
    // an opening tag both times, once under data and once under observersList, which is where a
    // text may have to be taken back.
    const auto write = [](const auto& element) {
        std::u16string written = u"kept:";
        {
            XmlTextBuilder builder(written);
            builder.open("data");
            element(builder, "type");
            builder.open("observersList");
            element(builder, "subtype");
            builder.close("observersList");
            builder.close("data");
        }
        return written;
    };
    const std::string& text = GetParam().text;
    // The reference converts the whole text first and then writes it as UTF-16. The builder's
    // UTF-8 path must match it even for invalid bytes.
    const std::u16string wide = StringUtils::AsNative(text);
    EXPECT_EQ(write([&](XmlTextBuilder& b, const char* name) { b.elementUtf8(name, text); }),
              write([&](XmlTextBuilder& b, const char* name) { b.element(name, wide); }));
}

// The literal is split before b because a hex escape takes every hex digit that follows, so \x1fb
// would be read as one escape. The bytes ED A0 80 are the surrogate D800 in three-byte form, which
// is not valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Texts, XmlTextBuilderUtf8Test,
    testing::Values(Utf8Case{"empty", ""}, Utf8Case{"plain", "Backup finished"},
                    Utf8Case{"markup_characters", "a < b && c > d\r\n"},
                    Utf8Case{"control_characters", std::string("a\x01\x1f" "b", 4)},
                    Utf8Case{"nul_first", std::string("\0x", 2)},
                    Utf8Case{"nul_inside", std::string("cut\0h\xc3\xa9re", 9)},
                    Utf8Case{"non_ascii_first", "\xc3\xa9t\xc3\xa9"},
                    Utf8Case{"non_ascii_after_escapes", "a&b<\xe2\x82\xac"},
                    Utf8Case{"four_bytes", "\xf0\x9f\x98\x80!"},
                    Utf8Case{"encoded_surrogate", "x\xed\xa0\x80y"},
                    Utf8Case{"invalid_bytes", "a\xff\xc3(\x80z"},
                    Utf8Case{"non_character", "\xef\xbf\xbe\xef\xbf\xbf"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
