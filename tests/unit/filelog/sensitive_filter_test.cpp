#include "filelog/sensitive_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>

#include "filelog_fixture.h"
#include "support/plain_masking.h"

namespace pellix::testing {
namespace {

struct TokenCase {
    const char* name;
    const char* message;
    bool token;
};

class ContainsToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(ContainsToken, FindsAnEncodedJsonHeaderBeforeAFullStop) {
    EXPECT_EQ(vovo::containsToken(u16(GetParam().message)), GetParam().token);
}

// The file target runs the token check only where the hints say a token may be there.
TEST_P(ContainsToken, HintsLetEveryTokenThrough) {
    EXPECT_TRUE(!GetParam().token || vovo::sensitiveHints(u16(GetParam().message)).token);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ContainsToken,
    ::testing::Values(
        TokenCase{"WholeToken", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig", true},
        TokenCase{"InsideText", "auth: Bearer eyJhbGci.eyJzdWIi.x done", true},
        // {"alg":"HS256"} preceded by a blank, a line feed, a tab; with padding.
        TokenCase{"HeaderStartsWithABlank", "Bearer eyAiYWxnIjoiSFMyNTYifQ.eyJzdWIiOiIxIn0.c2ln",
                  true},
        TokenCase{"HeaderStartsWithALineFeed", "t=CnsiYWxnIjoibm9uZSJ9.cGF5bG9hZA.", true},
        TokenCase{"HeaderStartsWithATab", "CXsiYWxnIjoibm9uZSJ9.e30", true},
        TokenCase{"PaddedHeader", "(eyAiYSI6MX0=.eyJiIjoyfQ)", true},
        // Headers after a unit outside the alphabet, deep in a message longer than eight
        // units: a space, a carriage return before the brace.
        TokenCase{"SpaceFirstAfterAQuote", "the header was \"IHsiYSI6MX0.eyJiIjoyfQ\"", true},
        TokenCase{"CarriageReturnFirstAfterAColon", "key:DXsiYSI6MX0.eyJiIjoyfQ", true},
        TokenCase{"MarkerAfterAFullStopOnly", "x9eyJhbGci and later a.eyJzdWIi", true},
        TokenCase{"NotAnObject", "WyJhIl0.eyJiIjoyfQ", false},  // ["a"]
        TokenCase{"HeaderWithoutSecondPart", "eyAiYWxnIjoiSFMyNTYifQ.", false},
        TokenCase{"CutHeader", "eyAiYWxnIjoi.x", false},  // { "alg":" without its brace
        TokenCase{"MarkerOnce", "value eyJhbGci and nothing else", false},
        TokenCase{"DotBeforeTheOnlyMarker", "x.eyJhbGci", false},
        TokenCase{"DottedBeforeTheFirstMarkerOnly", ".eyJa eyJb", false},
        TokenCase{"LowerCaseIsNoMarker", "eyjhbG.eyjzdW", false},
        TokenCase{"DottedNames", "Sent pellix.SuiteMessage.mirt.unc.get to com.tamsa.app", false},
        TokenCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct MaskCase {
    const char* name;
    const char* message;
    const char* masked;
};

class MaskCredentials : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskCredentials, ReplacesEveryContentAndValueOfTheNames) {
    EXPECT_EQ(u8(vovo::maskCredentials(u16(GetParam().message), vovo::defaultMaskKeys())),
              GetParam().masked);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MaskCredentials,
    ::testing::Values(
        MaskCase{"Password", "<a><password>s3cret</password></a>",
                 "<a><password>****</password></a>"},
        MaskCase{"UserAndPassword", "<user>bob</user><password>pw</password>",
                 "<user>****</user><password>****</password>"},
        MaskCase{"AnyLetterCaseTagsKept", "<Password>pw</PASSWORD>", "<Password>****</PASSWORD>"},
        MaskCase{"ProxyNames",
                 "<proxyusername>a</proxyusername><proxy-user>b</proxy-user>"
                 "<proxyuser>c</proxyuser><proxy-password>d</proxy-password>"
                 "<proxypassword>e</proxypassword>",
                 "<proxyusername>****</proxyusername><proxy-user>****</proxy-user>"
                 "<proxyuser>****</proxyuser><proxy-password>****</proxy-password>"
                 "<proxypassword>****</proxypassword>"},
        MaskCase{"EmptyElementStays", "<password></password>", "<password></password>"},
        MaskCase{"SelfClosingStays", "<password/><user />", "<password/><user />"},
        MaskCase{"EveryElementAfterAnEmptyOne", "<password></password><password>p2</password>",
                 "<password></password><password>****</password>"},
        MaskCase{"BothOfTwo", "<password>a</password><password>b</password>",
                 "<password>****</password><password>****</password>"},
        MaskCase{"Attributes", "<user id=\"1\">bob</user><password type='x'>pw</password >",
                 "<user id=\"1\">****</user><password type='x'>****</password >"},
        MaskCase{"BracketInAnAttributeValue", "<password hint=\"a>b\">pw</password>",
                 "<password hint=\"a>b\">****</password>"},
        MaskCase{"UsernameUnderItsOwnName", "<username>bob</username>",
                 "<username>****</username>"},
        MaskCase{"OtherNameStartingTheSame", "<passwordHint>h</passwordHint>",
                 "<passwordHint>h</passwordHint>"},
        MaskCase{"NamespacePrefix",
                 "<wsse:UsernameToken><wsse:Username>bob</wsse:Username>"
                 "<wsse:Password Type=\"t\">pw</wsse:Password></wsse:UsernameToken>",
                 "<wsse:UsernameToken><wsse:Username>****</wsse:Username>"
                 "<wsse:Password Type=\"t\">****</wsse:Password></wsse:UsernameToken>"},
        // Only the closing tag of the same prefix ends the content.
        MaskCase{"NamespacePrefixClosedUnderAnother", "<a:password>pw</b:password>pw2",
                 "<a:password>****"},
        MaskCase{"PrefixOfAnotherName", "<a:passwordHint>h</a:passwordHint>",
                 "<a:passwordHint>h</a:passwordHint>"},
        MaskCase{"NeverClosedToTheEnd", "<password>open and more", "<password>****"},
        MaskCase{"OpeningTagThatNeverEnds", "<password hint=\"pw", "<password****"},
        MaskCase{"LessThanInsideTheOpeningTag", "<user a=\"<\">bob</user> rest",
                 "<user****"},
        MaskCase{"NameAtTheEnd", "text <password", "text <password"},
        MaskCase{"ClosingTagBeforeOpening", "</password>x<password>pw</password>",
                 "</password>x<password>****</password>"},
        MaskCase{"OnlyAClosingTag", "a</password>b", "a</password>b"},
        MaskCase{"JsonMembers", "{\"user\":\"bob\", \"Password\" : \"p\\\"w\", \"id\":1}",
                 "{\"user\":\"****\", \"Password\" : \"****\", \"id\":1}"},
        MaskCase{"JsonEveryMember", "[{\"password\":\"a\"},{\"password\":\"b\"}]",
                 "[{\"password\":\"****\"},{\"password\":\"****\"}]"},
        MaskCase{"JsonBareValue", "{\"password\":12345,\"x\":2}", "{\"password\":****,\"x\":2}"},
        MaskCase{"JsonEmptyValueStays", "{\"password\":\"\"}", "{\"password\":\"\"}"},
        MaskCase{"JsonValueNeverClosed", "{\"password\":\"abc", "{\"password\":\"****"},
        MaskCase{"JsonInsideAJsonString", "{\"body\":\"{\\\"password\\\":\\\"p\\\\\\\"w\\\"}\"}",
                 "{\"body\":\"{\\\"password\\\":\\\"****\\\"}\"}"},
        MaskCase{"JsonNameAsAValueStays", "{\"role\":\"user\",\"x\":\"y\"}",
                 "{\"role\":\"user\",\"x\":\"y\"}"},
        MaskCase{"JsonArrayValue", "{\"password\":[\"x\", \"]\"],\"id\":1}",
                 "{\"password\":[****],\"id\":1}"},
        MaskCase{"JsonObjectValue", "{\"proxypassword\":{\"value\":{\"x\":\"}\"}},\"id\":1}",
                 "{\"proxypassword\":{****},\"id\":1}"},
        MaskCase{"JsonEmptyArrayStays", "{\"password\":[]}", "{\"password\":[]}"},
        MaskCase{"JsonArrayNeverClosed", "{\"user\":[\"bob\"", "{\"user\":[****"},
        MaskCase{"JsonArrayInsideAJsonString", "{\"b\":\"{\\\"password\\\":[1,2]}\"}",
                 "{\"b\":\"{\\\"password\\\":[****]}\"}"},
        MaskCase{"EscapedMarkup", "&lt;password&gt;x&lt;/password&gt; &lt;a:User id=1&gt;b&lt;/a:user &gt;",
                 "&lt;password&gt;****&lt;/password&gt; &lt;a:User id=1&gt;****&lt;/a:user &gt;"},
        MaskCase{"EscapedMarkupNeverClosed", "&lt;password&gt;x", "&lt;password&gt;****"},
        MaskCase{"EscapedEmptyAndSelfClosingStay", "&lt;password&gt;&lt;/password&gt;&lt;user/&gt;",
                 "&lt;password&gt;&lt;/password&gt;&lt;user/&gt;"},
        MaskCase{"AttributesOfAnyElement", "<proxy user=\"bob\" password='x' port=\"80\"/>",
                 "<proxy user=\"****\" password='****' port=\"80\"/>"},
        MaskCase{"AttributeOfAMaskedElement", "<password user=\"bob\">pw</password>",
                 "<password user=\"****\">****</password>"},
        MaskCase{"KeyValuePairs", "username=bob&password=x;proxyuser = \"a b\",other=1",
                 "username=****&password=****;proxyuser = \"****\",other=1"},
        MaskCase{"KeyValueAtTheEnd", "password=", "password="},
        MaskCase{"OptionValues", "run --proxy-password x --user 'bob b' -password=y --verbose",
                 "run --proxy-password **** --user '****' -password=**** --verbose"},
        MaskCase{"NamesInsideWordsStay", "superuser=root passwords=2 user bob",
                 "superuser=root passwords=2 user bob"},
        MaskCase{"UrlUserInfo", "via http://bob:x@proxy:8080/ and ftp://anon@host/x",
                 "via http://****:****@proxy:8080/ and ftp://****@host/x"},
        MaskCase{"UrlWithoutUserInfo", "see https://host:443/a@b", "see https://host:443/a@b"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- at least what the plain rule masks

struct OverlapCase {
    const char* name;
    const char* message;
    const char* masked;
};

class MaskCoversThePlainRule : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(MaskCoversThePlainRule, MasksEveryCharacterThePlainRuleMasks) {
    const std::u16string message = u16(GetParam().message);
    const std::vector<std::u16string> keys = vovo::defaultMaskKeys();
    const std::vector<bool> hidden = plainRuleHides(message, keys);
    const std::vector<vovo::MaskedSpan> spans = vovo::credentialSpans(message, keys);
    for (size_t at = 0; at < message.size(); ++at) {
        if (!hidden[at]) continue;
        const bool masked = std::any_of(spans.begin(), spans.end(), [at](const auto& span) {
            return span.from <= at && at < span.to;
        });
        EXPECT_TRUE(masked) << "character " << at << " in clear";
    }
    EXPECT_EQ(u8(vovo::maskCredentials(message, keys)), GetParam().masked);
}

INSTANTIATE_TEST_SUITE_P(
    Overlapping, MaskCoversThePlainRule,
    ::testing::Values(
        OverlapCase{"ElementInsideAnother", "<password><username></password>:SECRET</username>",
                    "<password>****</username>"},
        OverlapCase{"ClosedPastAnotherMask", "<password>X<user>Y</password>Z</user>W</password>",
                    "<password>****</password>"},
        OverlapCase{"TagInsideAMaskedJsonValue", "{\"password\":\"<user>a\"}b</user>c",
                    "{\"password\":\"****</user>c"},
        OverlapCase{"OpeningTagMaskedByAnEarlierName", "<user>a<password>b</user>c</password>",
                    "<user>****</user>c</password>"},
        OverlapCase{"ClosingTagBeforeTheOpeningOne", "</user>A<password>B<user>C</password>",
                    "</user>A<password>****</password>"},
        OverlapCase{"SecondElementOfAName", "<user>a</user><user>b</user>",
                    "<user>****</user><user>****</user>"},
        OverlapCase{"ClosingTagOfAnotherCase", "<Proxy-User>a<USER>b</proxy-user>c</User>",
                    "<Proxy-User>****</proxy-user>c</User>"},
        OverlapCase{"PlainTagsInsideEscapedMarkup", "&lt;password&gt;<user>x&lt;/password&gt;y</user>",
                    "&lt;password&gt;****</user>"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the line a hostile message gives

constexpr uint64_t kDec19At140307 = 1734616987ull * 1000;  // 12/19/24 14:03:07 UTC
const std::string kPrefix = "12/19/24 14:03:07:000 | [";
const std::string kTexts = "] | a | b | c | d | e | f | 4312 | ";

struct LineCase {
    std::string name;
    std::string message;  // logged as the value of "%s"
    std::string line;     // everything after the level name
};

class MaskedLine : public FileLogTest, public ::testing::WithParamInterface<LineCase> {
protected:
    void SetUp() override {
        FileLogTest::SetUp();
        clock.fixedThread = 4312;
        target = makeTarget(10);
        ASSERT_TRUE(target->open());
    }
    void TearDown() override {
        target.reset();
        FileLogTest::TearDown();
    }
    void logWide(const char16_t* format, ...) {
        va_list args;
        va_start(args, format);
        target->logWide(30, u"a", u"b", u"c", u"d", u"e", u"f", format, &args, kDec19At140307,
                        true);
        va_end(args);
    }
    void logNarrow(const char* format, ...) {
        va_list args;
        va_start(args, format);
        target->logNarrow(30, u"a", u"b", u"c", u"d", "e", "f", format, &args, kDec19At140307,
                          true);
        va_end(args);
    }
    std::vector<std::string> lines() { return readLines(pathOf(*target)); }

    std::unique_ptr<vovo::LogTargetDefault> target;
};

TEST_P(MaskedLine, WideCallsWriteTheFilteredMessageCutAfterFiltering) {
    const std::u16string message = u16(GetParam().message);
    logWide(u"%s", message.c_str());
    EXPECT_EQ(lines(), std::vector<std::string>{kPrefix + GetParam().line});
}

TEST_P(MaskedLine, NarrowCallsWriteTheSameLine) {
    logNarrow("%s", GetParam().message.c_str());
    EXPECT_EQ(lines(), std::vector<std::string>{kPrefix + GetParam().line});
}

const std::string kPad(4070, 'x');
const std::string kToken = "eyAiYWxnIjoiSFMyNTYifQ.eyJzdWIiOiIxIn0.c2ln";

INSTANTIATE_TEST_SUITE_P(
    Hostile, MaskedLine,
    ::testing::Values(
        LineCase{"PasswordAcrossTheCut",
                 kPad + "<password>CorrectHorseBatteryStaple</password>",
                 "INFO" + kTexts + kPad + "<password>****</password"},
        LineCase{"ElementCutInsideItsContent", kPad + "<a>" + "<user>" + std::string(40, 'u'),
                 "INFO" + kTexts + kPad + "<a><user>****"},
        LineCase{"JsonAcrossTheCut", kPad + "{\"password\":\"CorrectHorseBatteryStaple\"}",
                 "INFO" + kTexts + kPad + "{\"password\":\"****\"}"},
        LineCase{"TokenAcrossTheCut", kPad + "Bearer " + kToken,
                 "WARN" + kTexts + "Found access/device token. Log skipped."},
        LineCase{"SecondElementOfAName", "<password></password><password>p2</password>",
                 "INFO" + kTexts + "<password></password><password>****</password>"},
        LineCase{"AttributeAndCase", "<PassWord type=\"x\">p2</PassWord>",
                 "INFO" + kTexts + "<PassWord type=\"x\">****</PassWord>"},
        LineCase{"JsonMember", "login {\"username\":\"bob\",\"password\":\"p2\"}",
                 "INFO" + kTexts + "login {\"username\":\"****\",\"password\":\"****\"}"},
        LineCase{"TokenWithABlankFirst", "token " + kToken,
                 "WARN" + kTexts + "Found access/device token. Log skipped."},
        LineCase{"JsonArray", "set {\"password\":[\"x\"]}",
                 "INFO" + kTexts + "set {\"password\":[****]}"},
        LineCase{"JsonObject", "set {\"proxypassword\":{\"value\":\"x\"}}",
                 "INFO" + kTexts + "set {\"proxypassword\":{****}}"},
        LineCase{"EscapedMarkup", "&lt;password&gt;x&lt;/password&gt;",
                 "INFO" + kTexts + "&lt;password&gt;****&lt;/password&gt;"},
        LineCase{"Attribute", "<proxy user=\"bob\" password=\"x\"/>",
                 "INFO" + kTexts + "<proxy user=\"****\" password=\"****\"/>"},
        LineCase{"QueryString", "POST username=bob&password=x",
                 "INFO" + kTexts + "POST username=****&password=****"},
        LineCase{"Option", "exec helper --proxy-password x --port 8080",
                 "INFO" + kTexts + "exec helper --proxy-password **** --port 8080"},
        LineCase{"UrlUserInfo", "proxy http://bob:x@proxy:8080/",
                 "INFO" + kTexts + "proxy http://****:****@proxy:8080/"},
        LineCase{"OverlappingElements", "<password><username></password>:SECRET</username>",
                 "INFO" + kTexts + "<password>****</username>"}),
    [](const auto& info) { return info.param.name; });

TEST_F(MaskedLine, NarrowCallsPrintPercentNAsWrittenAndReadNoArgumentForIt) {
    // The pointers after the int are what the three %n would write through.
    int written = -1;
    long writtenLong = -1;
    signed char writtenChar = -1;
    logNarrow("%d%n|%5ln|%hhn|%%n", 7, &written, &writtenLong, &writtenChar);
    EXPECT_EQ(written, -1);
    EXPECT_EQ(writtenLong, -1);
    EXPECT_EQ(writtenChar, -1);
    EXPECT_EQ(lines(), std::vector<std::string>{kPrefix + "INFO" + kTexts + "7%n|%5ln|%hhn|%n"});
}

}  // namespace
}  // namespace pellix::testing
