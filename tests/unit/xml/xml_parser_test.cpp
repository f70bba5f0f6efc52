/*
 * Tests XMLParser through its public calls: loading UTF-16 text, handing out the root, adding
 * elements or whole nodes, and serialising the result. The fixture installs a log hook that
 * formats each diagnostic into a vector, so tests can check both the result of a call and what it
 * reported. Parameterised suites cover texts that must be refused, invalid element names, and
 * calls made without a document or with a null handle. A further fixture swaps pugixml's allocator
 * to make allocations fail on demand. A recurring check is that a failed call leaves the earlier
 * document as it was.
 */
#include "xml/xml_parser.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "host_log/host_text.h"
#include "util/utility_diagnostics.h"
#include "util/wide_format.h"

namespace {

struct Diagnostic {
    int level;
    std::u16string category;
    std::u16string text;
};

// The hook is a plain function without a context argument, so the running test's vector is reached
// through this global. It is set only between SetUp and TearDown.
std::vector<Diagnostic>* capturedDiagnostics = nullptr;

// Expands the variadic arguments at once, because they are valid only during the call, and stores
// the finished text. Level, category and text are kept; the other arguments are ignored.
int PELLIX_CALL captureDiagnostic(int level, const PellixChar*, const PellixChar* category,
                                  const PellixChar*, const PellixChar*, const PellixChar* format,
                                  ...) {
    va_list args;
    va_start(args, format);
    std::u16string text = pellix::formatWide(pellix::ownText(format), args);
    va_end(args);
    capturedDiagnostics->push_back({level, pellix::ownText(category), text});
    return 0;
}

// Collects the parser's diagnostics through the utility hook.
class XMLParserTest : public testing::Test {
protected:
    void SetUp() override {
        // The vector is published before the hook is installed, since the hook uses the pointer
        // without a null check. TearDown undoes the two in reverse order.
        capturedDiagnostics = &diagnostics;
        pellix::util::utilityLogCallback = captureDiagnostic;
    }
    void TearDown() override {
        pellix::util::utilityLogCallback = nullptr;
        capturedDiagnostics = nullptr;
    }

    // Uses EXPECT, so a failed serialisation is recorded and the test goes on with whatever the
    // string holds, empty at the start.
    std::u16string serialised(XMLParser& parser) {
        std::u16string out;
        EXPECT_TRUE(parser.getXMLString(out));
        return out;
    }

    // A parser loaded from `xml`, and its root.
    XmlNode load(XMLParser& parser, const std::u16string& xml) {
        EXPECT_TRUE(parser.initWithXMLString(xml));
        XmlNode root;
        EXPECT_TRUE(parser.getRootNode(root));
        return root;
    }

    std::vector<Diagnostic> diagnostics;
};

TEST_F(XMLParserTest, LoadsASkeletonAndSerialisesItWithoutDeclarationOrLineEnd) {
    XMLParser parser;
    XmlNode root = load(parser, u"<data/>");
    EXPECT_EQ(root.name(), u"data");
    EXPECT_EQ(serialised(parser), u"<data/>");
    EXPECT_TRUE(diagnostics.empty());
}

TEST_F(XMLParserTest, ASecondLoadReplacesTheFirstDocument) {
    XMLParser parser;
    load(parser, u"<first><a/></first>");
    XmlNode root = load(parser, u"<second/>");
    EXPECT_EQ(root.name(), u"second");
    EXPECT_EQ(serialised(parser), u"<second/>");
}

// An XmlNode must keep its document alive by itself: the parser is destroyed at the end of the
// inner scope, yet the name and the child are still read through the handle.
TEST_F(XMLParserTest, HandlesStayUsableAfterTheirParserIsGone) {
    XmlNode orphan;
    {
        XMLParser parser;
        orphan = load(parser, u"<data><kept/></data>");
    }
    ASSERT_FALSE(orphan.isNull());
    EXPECT_EQ(orphan.name(), u"data");
    EXPECT_STREQ(orphan.node().first_child().name(), "kept");
}

class RejectedTextTest : public XMLParserTest,
                         public testing::WithParamInterface<std::u16string> {};

// A refused load must not touch the current document. Comparing the text alone would not show
// whether it had been rebuilt, so the test also adds a child through the root handle taken before
// the refusal.
TEST_P(RejectedTextTest, IsRefusedSilentlyAndTheEarlierDocumentStays) {
    XMLParser parser;
    XmlNode root = load(parser, u"<data><a>1</a></data>");
    EXPECT_FALSE(parser.initWithXMLString(GetParam()));
    EXPECT_EQ(serialised(parser), u"<data><a>1</a></data>");
    EXPECT_TRUE(diagnostics.empty());
    // The earlier root still belongs to the kept document.
    EXPECT_TRUE(parser.addChildToNode(u"b", u"", root));
    EXPECT_EQ(serialised(parser), u"<data><a>1</a><b/></data>");
}

// One value begins with a NUL followed by a complete element. As text is read only up to its first
// NUL, it counts as empty and is refused although <data/> follows.
INSTANTIATE_TEST_SUITE_P(NotWellFormed, RejectedTextTest,
                         testing::Values(u"", u"   ", u"<data>", u"<a></b>", u"<a/><b/>",
                                         u"text", u"<1a/>", u"<a b=1/>", u"<a><b></a>",
                                         std::u16string(u"\0<data/>", 8),
                                         // what pugixml alone lets pass
                                         u"<a>&bogus;</a>", u"<a x='1' x='2'/>",
                                         u"<a>\x01</a>", u"<a>]]></a>", u"<a>&#1;</a>",
                                         u"<a>&#xFFFE;</a>", u"<a>&#x110000;</a>",
                                         u"<a>AT&T</a>", u"<a x='&nope;'/>", u"<a x='<'/>",
                                         u"<a>\uFFFF</a>", std::u16string{u'<', u'a', u'>',
                                         0xD800, u'<', u'/', u'a', u'>'},
                                         u"<a><!-- a -- b --></a>", u"<a \u00D7='1'/>",
                                         u"<\u00D7/>", u"<a y='1' b='2' y='3'/>"));

// The counterpart to the refused texts: characters that are errors in plain content are legal
// elsewhere. Inside a comment & and < stand for themselves, ]]> may appear in an attribute value,
// and &bogus; within CDATA is no reference.
TEST_F(XMLParserTest, WellFormedTextWithReferencesCommentsAndCdataLoads) {
    XMLParser parser;
    XmlNode root = load(parser, u"<?xml version='1.0'?><!-- ]]> & < --><a x='a&amp;b&#60;' "
                                u"y=\"]]>\"><![CDATA[&bogus; ]]]]><b>&#x1F600;&#13;&apos;\u00E9"
                                u"</b><\u00E9t\u00E9/></a>");
    EXPECT_EQ(root.name(), u"a");
    EXPECT_STREQ(root.node().attribute("x").value(), "a&b<");
    // &#x1F600; becomes the four bytes F0 9F 98 80. The carriage return written as &#13; must
    // survive as \r, not be turned into a line feed.
    EXPECT_STREQ(root.node().child("b").text().get(), "\xF0\x9F\x98\x80\r'\xC3\xA9");
}

TEST_F(XMLParserTest, TextIsReadUpToItsFirstNul) {
    XMLParser parser;
    // The length 13 covers seven units of <data/>, the NUL and five units of <rest. That tail is
    // malformed, so the load could not succeed if it were read.
    EXPECT_TRUE(parser.initWithXMLString(std::u16string(u"<data/>\0<rest", 13)));
    EXPECT_EQ(serialised(parser), u"<data/>");
}

TEST_F(XMLParserTest, ElementsHoldTheirTextExactlyAndAppearInOrderOfAppending) {
    XMLParser parser;
    XmlNode root = load(parser, u"<data/>");
    EXPECT_TRUE(parser.addChildToNode(u"empty", u"", root));
    // In element text &, < and > are escaped, while both kinds of quote are written as they are.
    EXPECT_TRUE(parser.addChildToNode(u"special", u"a<b&c>d \"q\" 'p'", root));
    EXPECT_TRUE(parser.addChildToNode(u"wide", u"\u00C4\u20AC\U0001F600", root));
    EXPECT_TRUE(parser.addChildToNode(u"spaces", u"  two  ", root));
    std::u16string text = serialised(parser);
    EXPECT_EQ(text,
              u"<data><empty/><special>a&lt;b&amp;c&gt;d \"q\" 'p'</special>"
              u"<wide>\u00C4\u20AC\U0001F600</wide><spaces>  two  </spaces></data>");

    // The text parses back to the same element texts.
    XMLParser reread;
    // Reading the output into a second parser shows that the escapes undo themselves and that the
    // leading and trailing blanks are not trimmed.
    XmlNode again = load(reread, text);
    EXPECT_STREQ(again.node().child("special").text().get(), "a<b&c>d \"q\" 'p'");
    EXPECT_STREQ(again.node().child("spaces").text().get(), "  two  ");
    EXPECT_TRUE(diagnostics.empty());
}

// Adding text is more lenient than loading it: a lone surrogate in a loaded document is refused,
// but here it is replaced by U+FFFD and the call succeeds.
TEST_F(XMLParserTest, ALoneSurrogateInTextBecomesAReplacementCharacter) {
    XMLParser parser;
    XmlNode root = load(parser, u"<data/>");
    EXPECT_TRUE(parser.addChildToNode(u"t", std::u16string{u'a', 0xD800, u'b'}, root));
    EXPECT_EQ(serialised(parser), u"<data><t>a\uFFFDb</t></data>");
}

class InvalidNameTest : public XMLParserTest,
                        public testing::WithParamInterface<std::u16string> {};

// The name is checked before anything remains in the tree, so a bad name leaves <data/> without
// even an empty child. The failure is reported once at level 40, unlike missing documents and null
// handles, which use level 20.
TEST_P(InvalidNameTest, IsADomErrorAndAddsNothing) {
    XMLParser parser;
    XmlNode root = load(parser, u"<data/>");
    EXPECT_FALSE(parser.addChildToNode(GetParam(), u"text", root));
    EXPECT_EQ(serialised(parser), u"<data/>");
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].level, 40);
    EXPECT_EQ(diagnostics[0].category, u"XMLParser");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The system error after the prefix is left open.
    EXPECT_EQ(diagnostics[0].text.rfind(
                  u"Caught exception in ... addChildToNode. com error:80004005  system error:", 0),
              0u);
}

// A lone surrogate is fatal in a name, though it is merely replaced in text. The explicit length 3
// keeps the NUL inside the second-last name, which would otherwise end at a.
INSTANTIATE_TEST_SUITE_P(Names, InvalidNameTest,
                         testing::Values(u"", u"1a", u"-a", u"a b", u"a<b", u"a&b", u"a/b",
                                         std::u16string(u"a\0b", 3),
                                         std::u16string{u'a', 0xDC00}));

TEST_F(XMLParserTest, NamesBeyondAsciiAreAccepted) {
    XMLParser parser;
    XmlNode root = load(parser, u"<data/>");
    // The middle dot U+00B7, the hyphen, the digit and the full stop are allowed in an XML name
    // but not as its first character, so they stand after the underscore.
    EXPECT_TRUE(parser.addChildToNode(u"_x:\u00C4-1.\u00B7", u"", root));
    EXPECT_TRUE(parser.addChildToNode(u"\U00010000", u"", root));
    EXPECT_EQ(serialised(parser), u"<data><_x:\u00C4-1.\u00B7/><\U00010000/></data>");
}

TEST_F(XMLParserTest, AForeignRootIsGraftedWithItsChildrenAndItsDocumentIsLeftAlone) {
    XMLParser parser;
    XmlNode root = load(parser, u"<data/>");
    XMLParser other;
    XmlNode fragment = load(other, u"<observersList/>");
    EXPECT_TRUE(other.addChildToNode(u"type", u"alert", fragment));
    EXPECT_TRUE(other.addChildToNode(u"subtype", u"", fragment));

    EXPECT_TRUE(parser.addChildToNode(fragment, root));
    // Adding the same foreign node again gives a second full copy, which shows that the first
    // addition did not take it out of its own document.
    EXPECT_TRUE(parser.addChildToNode(fragment, root));
    EXPECT_EQ(serialised(parser),
              u"<data><observersList><type>alert</type><subtype/></observersList>"
              u"<observersList><type>alert</type><subtype/></observersList></data>");
    EXPECT_EQ(serialised(other), u"<observersList><type>alert</type><subtype/></observersList>");
}

// Within one document the node is moved, not copied: b vanishes from a, which is then written as
// an empty element, and appears under c.
TEST_F(XMLParserTest, ANodeOfTheSameDocumentMoves) {
    XMLParser parser;
    XmlNode root = load(parser, u"<data><a><b/></a><c/></data>");
    // The handle pairs the raw pugixml node with the document taken from the root, so the parser
    // can tell that the node belongs to its own document.
    XmlNode b(root.document(), root.node().child("a").child("b"));
    XmlNode c(root.document(), root.node().child("c"));
    EXPECT_TRUE(parser.addChildToNode(b, c));
    EXPECT_EQ(serialised(parser), u"<data><a/><c><b/></c></data>");
}

// Moving a node below itself would cut the branch off from the root or form a cycle. Both the node
// itself and a deeper descendant are tried as targets, and each attempt reports once.
TEST_F(XMLParserTest, ANodeCannotGoUnderItselfOrItsDescendants) {
    XMLParser parser;
    XmlNode root = load(parser, u"<data><a><b/></a></data>");
    XmlNode a(root.document(), root.node().child("a"));
    XmlNode b(root.document(), root.node().child("a").child("b"));
    EXPECT_FALSE(parser.addChildToNode(a, a));
    EXPECT_FALSE(parser.addChildToNode(root, b));
    EXPECT_EQ(serialised(parser), u"<data><a><b/></a></data>");
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[1].level, 40);
    EXPECT_EQ(diagnostics[1].text.rfind(
                  u"Caught exception in ... addChildToNode. com error:80004005  system error:", 0),
              0u);
}

// Each operation on a parser without a document, or with a null handle: its result and its one
// diagnostic. The null checks come before the document check.
struct RefusedCall {
    const char* name;
    // Whether the parser under test gets a document before the call.
    bool loaded;
    // Must return false for the case to pass. A case can fold further checks into that one result.
    bool (*call)(XMLParser& parser, XmlNode& root);
    int level;
    std::u16string text;
};

const std::vector<RefusedCall> kRefusedCalls = {
    {"root_without_document", false,
     [](XMLParser& p, XmlNode& root) { return p.getRootNode(root); }, 20,
     u"getRootNode ... XMLParser not Initialized ..."},
    {"string_without_document", false,
     [](XMLParser& p, XmlNode&) {
         std::u16string out = u"kept";
         bool done = p.getXMLString(out);
         // True if the call succeeded or if it changed the output string, so the single check for
         // false covers both.
         return done || out != u"kept";
     },
     20, u"getXMLString ... XMLParser not Initialized ..."},
    {"element_without_document", false,
     [](XMLParser& p, XmlNode& root) { return p.addChildToNode(u"a", u"b", root); }, 20,
     u"addChildToNode ... XMLParser not Initialized ..."},
    {"node_without_document", false,
     [](XMLParser& p, XmlNode& root) { return p.addChildToNode(root, root); }, 20,
     u"addChildToNode ... XMLParser not Initialized ..."},
    {"element_under_null", true,
     [](XMLParser& p, XmlNode&) { return p.addChildToNode(u"a", u"b", XmlNode()); }, 20,
     u"addChildToNode ... node is null!"},
    {"null_node", true, [](XMLParser& p, XmlNode& root) { return p.addChildToNode(XmlNode(), root); },
     20, u"addChildToNode ... newNode or node is null!"},
    {"node_under_null", true,
     [](XMLParser& p, XmlNode& root) { return p.addChildToNode(root, XmlNode()); }, 20,
     u"addChildToNode ... newNode or node is null!"},
    {"null_before_document_check", false,
     [](XMLParser& p, XmlNode&) { return p.addChildToNode(u"a", u"b", XmlNode()); }, 20,
     u"addChildToNode ... node is null!"},
};

class RefusedCallTest : public XMLParserTest, public testing::WithParamInterface<RefusedCall> {};

TEST_P(RefusedCallTest, ReturnsFalseChangesNothingAndReportsOnce) {
    XMLParser parser;
    // A handle from elsewhere, so that only this parser's own state decides.
    XMLParser donor;
    // The root comes from the donor when the parser is to stay empty, which gives the call a valid
    // handle without loading the parser itself.
    XmlNode root = load(donor, u"<data/>");
    if (GetParam().loaded) {
        root = load(parser, u"<data/>");
    }
    // Drops anything reported during preparation, so that the count of one below belongs to the
    // tested call.
    diagnostics.clear();
    EXPECT_FALSE(GetParam().call(parser, root));
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].level, GetParam().level);
    EXPECT_EQ(diagnostics[0].category, u"XMLParser");
    EXPECT_EQ(diagnostics[0].text, GetParam().text);
    EXPECT_EQ(root.name(), u"data");
    // The root must still have no child, which catches an addition made despite the false result.
    EXPECT_FALSE(root.node().first_child());
}

INSTANTIATE_TEST_SUITE_P(Failures, RefusedCallTest, testing::ValuesIn(kRefusedCalls),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(XMLParserTest, DiagnosticsGoToNoHookWhenNoneIsSet) {
    // Undoes what SetUp installed. The failing call must then cope with a null hook, and the
    // vector stays empty.
    pellix::util::utilityLogCallback = nullptr;
    XMLParser parser;
    XmlNode root;
    EXPECT_FALSE(parser.getRootNode(root));
    EXPECT_TRUE(diagnostics.empty());
}

// pugixml's allocations fail once `allowed` of them have been made.
int allowedAllocations = -1;
// A negative count means no limit and is never changed. A positive one falls by one for each
// allocation: with 2, two calls succeed and the third and later ones return null.
void* limitedAllocate(size_t size) {
    if (allowedAllocations == 0) {
        return nullptr;
    }
    if (allowedAllocations > 0) {
        --allowedAllocations;
    }
    return std::malloc(size);
}

// The allocation functions are global to pugixml, so they are restored after each test. Memory
// from limitedAllocate comes from malloc, so std::free can release it before and after the switch.
class AllocationFailureTest : public XMLParserTest {
protected:
    void SetUp() override {
        XMLParserTest::SetUp();
        pugi::set_memory_management_functions(limitedAllocate, std::free);
    }
    void TearDown() override {
        // Lifts the limit as well, since a test that stops early could otherwise leave it at zero
        // for the next one.
        allowedAllocations = -1;
        pugi::set_memory_management_functions(std::malloc, std::free);
        XMLParserTest::TearDown();
    }
};

TEST_F(AllocationFailureTest, AFailedAdditionLeavesNoTraceAndLaterOnesStillWork) {
    XMLParser parser;
    XmlNode root = load(parser, u"<data/>");
    // From here each new pugixml allocation fails. The text of 100000 units makes sure that the
    // addition needs one and cannot be served from memory the document already holds.
    allowedAllocations = 0;
    EXPECT_FALSE(parser.addChildToNode(u"a-name-too-long-for-the-embedded-page",
                                       std::u16string(100000, u'x'), root));
    allowedAllocations = -1;
    // The same root handle is used again, so the failed addition must have left neither a
    // half-built element nor a damaged document.
    EXPECT_TRUE(parser.addChildToNode(u"b", u"1", root));
    EXPECT_EQ(serialised(parser), u"<data><b>1</b></data>");
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].level, 40);
}

TEST_F(AllocationFailureTest, ALoadThatCannotAllocateKeepsTheEarlierDocument) {
    XMLParser parser;
    load(parser, u"<data/>");
    // The limit is set only after the first load, which needs memory of its own. The second text
    // is well formed, so its refusal comes from the allocator and not from the parse.
    allowedAllocations = 0;
    EXPECT_FALSE(parser.initWithXMLString(u"<other/>"));
    allowedAllocations = -1;
    EXPECT_EQ(serialised(parser), u"<data/>");
}

}  // namespace
