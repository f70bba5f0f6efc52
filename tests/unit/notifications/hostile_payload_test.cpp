// Payloads that must never crash, hang or fail the handling of a message: each gives either a
// well-formed document or the JSON passed through unchanged.
#include "notifications/notification_converter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <pugixml.hpp>

namespace {

// The spellings must match the handled types exactly: an unknown type is refused, and a refusal
// satisfies convertSafely, so a misspelt entry would pass without its payloads being converted.
const std::u16string kTypes[] = {u"mirt.unc.register.observers", u"mirt.unc.unregister.observers",
                                 u"mirt.unc.get.notifications", u"mirt.unc.post.notifications",
                                 u"mirt.unc.update.notifications"};

// Reserving the full length first lets the deep and huge payloads grow without reallocating.
std::u16string repeat(std::u16string_view part, size_t times) {
    std::u16string out;
    out.reserve(part.size() * times);
    for (size_t i = 0; i < times; ++i) {
        out += part;
    }
    return out;
}

// The search resumes one unit after each match, so overlapping matches would count too. Passing an
// opening tag counts elements, since the closing tag differs by its slash.
size_t count(const std::u16string& text, std::u16string_view part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

// Converts with a fresh converter and checks the contract: no document without success, and
// any document is well-formed XML under "data".
std::u16string convertSafely(const std::u16string& type, const std::u16string& payload) {
    NotificationConverter converter;
    std::u16string xml;
    bool result = converter.convertPayload(type, payload, xml);
    // The check works because xml starts out empty: a refused call leaves its output as it was, so
    // text found here was written in spite of the failure.
    if (!result) {
        EXPECT_TRUE(xml.empty());
    }
    if (!xml.empty()) {
        pugi::xml_document document;
        // The size is given in bytes, two for each UTF-16 unit. Naming the encoding spares pugixml
        // from guessing it, as the text carries no byte order mark.
        EXPECT_TRUE(document.load_buffer(xml.data(), xml.size() * sizeof(char16_t),
                                         pugi::parse_default, pugi::encoding_utf16));
        EXPECT_STREQ(document.document_element().name(), "data");
    }
    return xml;
}

// The name becomes part of the test name, so it must be unique in the list and made of letters,
// digits and underscores.
struct HostileCase {
    const char* name;
    std::u16string payload;
};

void PrintTo(const HostileCase& hostile, std::ostream* os) { *os << hostile.name; }

std::vector<HostileCase> hostileCases() {
    std::vector<HostileCase> cases = {
        {"deep_arrays", repeat(u"[", 10000) + repeat(u"]", 10000)},
        {"deep_objects", repeat(u"{\"observersList\":", 10000) + u"1" + repeat(u"}", 10000)},
        {"deep_unclosed", repeat(u"[{\"a\":", 10000)},
        {"just_past_the_nesting_limit", repeat(u"[", 1001) + repeat(u"]", 1001)},
        {"nul_only", std::u16string(1, u'\0')},
        {"lone_surrogates_everywhere",
         std::u16string{0xD800, u'{', u'"', 0xDC00, u'"', u':', u'"', 0xDBFF, u'"', u'}'}},
        {"surrogate_in_names",
         std::u16string(u"{\"namespace") + char16_t(0xD800) + u"\":\"n\",\"content\":\"c\"}"},
        {"reversed_surrogate_pair", std::u16string{u'"', 0xDC00, 0xD800, u'"'}},
        {"unterminated_string", u"{\"namespace\":\"n"},
        {"unterminated_comment", u"{\"namespace\":\"n\"} /*"},
        {"comment_only", u"// nothing\n"},
        {"bad_escape", uR"({"namespace":"\x"})"},
        {"bad_unicode_escape", uR"({"namespace":"\u12"})"},
        {"huge_exponent", uR"({"timestamp":1e999999,"namespace":-1e-999999,"content":1e400})"},
        {"long_integer", u"{\"timestamp\":" + repeat(u"9", 400) + u",\"namespace\":\"n\"}"},
        {"long_negative_integer", u"{\"timestamp\":-" + repeat(u"9", 400) + u",\"namespace\":\"n\"}"},
        {"leading_zeros", uR"({"timestamp":000123,"namespace":"n"})"},
        {"many_unrecognised_members", u"{" + repeat(u"\"x\":[1,{\"y\":2}],", 20000) +
                                          u"\"namespace\":\"n\",\"content\":\"c\"}"},
        {"many_colliding_members",
         u"{" + repeat(u"\"Namespace\":1,\"NAMESPACE\":2,\"Content\":3,", 5000) +
             u"\"namespace\":\"n\",\"content\":\"c\"}"},
        {"huge_text", u"{\"namespace\":\"" + repeat(u"<&>", 400000) + u"\",\"content\":\"c\"}"},
        {"control_characters", uR"({"namespace":"\u0001\u001f\b\f","content":"\u0007"})"},
        {"non_characters", uR"({"namespace":"\uffff\ufffe","content":"\ufdd0"})"},
    };
    return cases;
}

class HostilePayloadTest : public testing::TestWithParam<HostileCase> {};

// The returned text is dropped on purpose: whether a payload converts may differ by type, and only
// the contract inside convertSafely is checked.
TEST_P(HostilePayloadTest, GivesADocumentOrPassesThrough) {
    for (const std::u16string& type : kTypes) {
        convertSafely(type, GetParam().payload);
    }
}

INSTANTIATE_TEST_SUITE_P(Payloads, HostilePayloadTest, testing::ValuesIn(hostileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostilePayload, EveryCutOfAValidPayloadIsSafe) {
    const std::u16string payload =
        u"{\"observersList\":[{\"type\":\"alert\",\"subtype\":\"update\"}],\"namespace\":\"apps\","
        u"\"content\":\"c\",\"additionalInfo\":{\"namespace\":\"a\"},\"timestamp\":-17}";
    // The loop stops before the full length, so the closing brace is missing from each cut and no
    // cut is a complete object. Cut 0 is the empty payload.
    for (size_t cut = 0; cut < payload.size(); ++cut) {
        for (const std::u16string& type : kTypes) {
            EXPECT_TRUE(convertSafely(type, payload.substr(0, cut)).empty()) << cut;
        }
    }
}

TEST(HostilePayload, NestingWithinTheReadersLimitStillConverts) {
    // 400 levels of list inside element inside list: one entry per level, the innermost
    // namespace wins.
    std::u16string payload = repeat(u"{\"observersList\":[", 400) + u"{\"namespace\":\"deep\"}" +
                             repeat(u"]}", 400);
    // Each level opens an object and an array, so the payload nests 2 * 400 + 1 = 801 deep, below
    // the 1001 of the case that goes past the limit.
    std::u16string xml = convertSafely(u"mirt.unc.register.observers", payload);
    EXPECT_EQ(count(xml, u"<observersList>"), 400u);
    EXPECT_NE(xml.find(u"<namespace>deep</namespace></data>"), std::u16string::npos);
}

TEST(HostilePayload, ALongObserverListConvertsEntirely) {
    std::u16string payload =
        u"{\"namespace\":\"n\",\"observersList\":[" +
        repeat(u"{\"type\":\"t\",\"subtype\":\"s\"},", 19999) + u"{\"type\":\"t\"}]}";
    // The last element is written apart from the repeated ones because a trailing comma would make
    // the JSON invalid: 19999 + 1 = 20000 entries.
    std::u16string xml = convertSafely(u"mirt.unc.register.observers", payload);
    EXPECT_EQ(count(xml, u"<observersList>"), 20000u);
}

// Every case spelling of "namespace", each written twice, in counting order from all lower
// case: one member, named as first written, holding the value written last.
TEST(HostilePayload, DuplicatesInEveryCaseVariantAreOneMember) {
    const std::u16string word = u"namespace";
    std::vector<std::u16string> variants;
    // Each bit of the mask stands for one letter, so nine letters give 512 spellings. Mask 0 is
    // the plain word and comes first, mask 1 is "Namespace", and mask 511 is all capitals.
    for (unsigned mask = 0; mask < (1u << word.size()); ++mask) {
        std::u16string variant = word;
        for (size_t i = 0; i < word.size(); ++i) {
            if (mask & (1u << i)) {
                variant[i] = static_cast<char16_t>(variant[i] - u'a' + u'A');
            }
        }
        variants.push_back(variant);
    }
    auto payloadOf = [&](const std::vector<std::u16string>& order) {
        std::u16string payload = u"{";
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t i = 0; i < order.size(); ++i) {
                payload += u"\"" + order[i] + u"\":\"v" + std::u16string(1, u'a' + pass) +
                           std::u16string(1, u'0' + i % 10) + u"\",";
            }
        }
        // Overwrites the comma after the last member, so the order passed in must not be empty.
        payload.back() = u'}';
        return payload;
    };
    // The last value written is the 512th of the second pass: index 511, digit 1.
    EXPECT_EQ(convertSafely(u"mirt.unc.get.notifications", payloadOf(variants)),
              u"<data><namespace>vb1</namespace></data>");
    // Now "NAMESPACE" is written first and names the merged member. That spelling is not
    // recognised, so the payload has no usable namespace and nothing is converted.
    std::vector<std::u16string> reversed(variants.rbegin(), variants.rend());
    EXPECT_EQ(convertSafely(u"mirt.unc.get.notifications", payloadOf(reversed)), u"");
}

}  // namespace
