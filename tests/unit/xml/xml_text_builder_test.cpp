// The direct text builder must write exactly what XMLParser serialises for the same document.
#include "xml/xml_text_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml/xml_parser.h"

namespace {

struct TextCase {
    const char* name;
    std::u16string text;
};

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
    fragment.addChildToNode(u"type", text, fragmentRoot);
    fragment.addChildToNode(u"subtype", u"", fragmentRoot);
    ASSERT_TRUE(parser.addChildToNode(fragmentRoot, root));
    parser.addChildToNode(u"namespace", text, root);
    std::u16string expected;
    ASSERT_TRUE(parser.getXMLString(expected));

    std::u16string written = u"kept:";
    {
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

}  // namespace
