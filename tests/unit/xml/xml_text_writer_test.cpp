// What the host receives must be well-formed XML that reads back as the texts that were put in,
// on both ways of writing a document: the direct writer and pugixml's (documents with
// attributes), and in the direct text builder.
#include "xml/xml_text_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "support/utf8_cases.h"
#include "xml/xml_parser.h"
#include "xml/xml_text_builder.h"

namespace {

struct CharacterCase {
    const char* name;
    std::u16string text;
    std::u16string written;  // the element's content as serialised
    std::string readBack;    // UTF-8, as a parser reads it again
};

const CharacterCase kCharacterCases[] = {
    {"ControlCharacter", std::u16string{u'a', 0x01, u'b'}, u"a\uFFFDb", "a\xEF\xBF\xBD" "b"},
    {"EveryControlButTabLineFeedReturn",
     std::u16string{0x02, 0x08, 0x0B, 0x0C, 0x0E, 0x1F, u'\t', u'\n'},
     u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\t\n",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\t\n"},
    {"CarriageReturn", u"a\r\nb\r", u"a&#13;\nb&#13;", "a\r\nb\r"},
    {"NonCharacters", std::u16string{u'x', 0xFFFE, 0xFFFF, u'y'}, u"x\uFFFD\uFFFDy",
     "x\xEF\xBF\xBD\xEF\xBF\xBDy"},
    {"LoneSurrogates", std::u16string{0xDC00, u'-', 0xD800}, u"\uFFFD-\uFFFD",
     "\xEF\xBF\xBD-\xEF\xBF\xBD"},
    {"CharactersXmlHolds", u"\u007F\uFFFD\U0010FFFF", u"\u007F\uFFFD\U0010FFFF",
     "\x7F\xEF\xBF\xBD\xF4\x8F\xBF\xBF"},
};

class CharacterTest : public testing::TestWithParam<CharacterCase> {
protected:
    // The document <`root`><t>text</t></`root`>, serialised.
    static std::u16string serialised(const std::u16string& root, const std::u16string& text) {
        XMLParser parser;
        EXPECT_TRUE(parser.initWithXMLString(root));
        XmlNode node;
        EXPECT_TRUE(parser.getRootNode(node));
        EXPECT_TRUE(parser.addChildToNode(u"t", text, node));
        std::u16string out;
        EXPECT_TRUE(parser.getXMLString(out));
        return out;
    }
    // The text of <t> in `xml`, which must load.
    static std::string reread(const std::u16string& xml) {
        XMLParser parser;
        EXPECT_TRUE(parser.initWithXMLString(xml)) << std::string(xml.begin(), xml.end());
        XmlNode node;
        if (!parser.getRootNode(node)) return "";
        return node.node().child("t").text().get();
    }
};

TEST_P(CharacterTest, TheDirectWriterWritesWellFormedTextThatReadsBack) {
    const std::u16string xml = serialised(u"<data/>", GetParam().text);
    EXPECT_EQ(xml, u"<data><t>" + GetParam().written + u"</t></data>");
    EXPECT_EQ(reread(xml), GetParam().readBack);
}

TEST_P(CharacterTest, PugixmlsWriterWritesTheSame) {
    const std::u16string xml = serialised(u"<data a=\"1\"/>", GetParam().text);
    EXPECT_EQ(xml, u"<data a=\"1\"><t>" + GetParam().written + u"</t></data>");
    EXPECT_EQ(reread(xml), GetParam().readBack);
}

TEST_P(CharacterTest, TheTextBuilderWritesTheSame) {
    std::u16string xml;
    {
        XmlTextBuilder builder(xml);
        builder.open("data");
        builder.element("t", GetParam().text);
        builder.close("data");
    }
    EXPECT_EQ(xml, u"<data><t>" + GetParam().written + u"</t></data>");
}

INSTANTIATE_TEST_SUITE_P(Texts, CharacterTest, testing::ValuesIn(kCharacterCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XmlWellFormed, AttributesKeepTheirReferencesThroughPugixmlsWriter) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(u"<data a=\"x&#13;&#9;&#10;y\"/>"));
    std::u16string out;
    ASSERT_TRUE(parser.getXMLString(out));
    EXPECT_EQ(out, u"<data a=\"x&#13;&#09;&#10;y\"/>");
}

// ---- the shared table of UTF-8 cases, against the writer's decoding of the DOM's UTF-8

class WriterUtf8Table : public testing::TestWithParam<pellix::testing::Utf8Case> {};

TEST_P(WriterUtf8Table, WritesWellFormedSequencesAndLeavesTheRestToPugixml) {
    pugi::xml_document document;
    const std::string bytes(GetParam().bytes);
    document.append_child("t").append_child(pugi::node_pcdata).set_value(bytes.c_str());
    std::u16string out;
    const bool written = appendXmlText(document, out);
    EXPECT_EQ(written, GetParam().valid);
    if (GetParam().valid) {
        EXPECT_EQ(out, u"<t>" + std::u16string(GetParam().decoded) + u"</t>");
    }
    // The same in an element name.
    pugi::xml_document named;
    named.append_child(("n" + bytes).c_str());
    out.clear();
    EXPECT_EQ(appendXmlText(named, out), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriterUtf8Table, testing::ValuesIn(pellix::testing::kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
