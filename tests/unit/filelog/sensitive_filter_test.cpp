#include "filelog/sensitive_filter.h"

#include <gtest/gtest.h>

#include "filelog_fixture.h"

namespace pellix::testing {
namespace {

struct TokenCase {
    const char* name;
    const char* message;
    bool token;
};

class ContainsToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(ContainsToken, FindsTheTwoEncodedJsonParts) {
    EXPECT_EQ(vovo::containsToken(u16(GetParam().message)), GetParam().token);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ContainsToken,
    ::testing::Values(
        TokenCase{"WholeToken", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig", true},
        TokenCase{"InsideText", "auth: Bearer eyJhbGci.eyJzdWIi.x done", true},
        TokenCase{"MarkerOnce", "value eyJhbGci and nothing else", false},
        TokenCase{"DotBeforeTheOnlyMarker", "x.eyJhbGci", false},
        TokenCase{"DottedBeforeTheFirstMarkerOnly", ".eyJa eyJb", false},
        TokenCase{"LowerCaseIsNoMarker", "eyjhbG.eyjzdW", false}, TokenCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct MaskCase {
    const char* name;
    const char* message;
    const char* masked;
};

class MaskCredentials : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskCredentials, ReplacesTheFirstElementContentOfEachName) {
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
        MaskCase{"OnlyTheFirstOfTwo", "<password>a</password><password>b</password>",
                 "<password>****</password><password>b</password>"},
        MaskCase{"AttributeNotRecognised", "<user id=\"1\">bob</user>", "<user id=\"1\">bob</user>"},
        MaskCase{"UsernameUnderItsOwnName", "<username>bob</username>",
                 "<username>****</username>"},
        MaskCase{"NoClosingTag", "<password>open", "<password>open"},
        // A closing tag before the opening tag is skipped: the element after it is masked.
        MaskCase{"ClosingTagBeforeOpening", "</password>x<password>pw</password>",
                 "</password>x<password>****</password>"},
        MaskCase{"OnlyAClosingTag", "a</password>b", "a</password>b"},
        MaskCase{"KeyValueNotRecognised", "password=pw", "password=pw"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellix::testing
