/*
 * Fixes, payload by payload, what NotificationConverter makes of JSON for its five message types:
 * the exact XML text, or a refusal that leaves the output alone. Most of the checks are table
 * rows: ConversionTest sends a row's payload through convert() for each type the row names, and
 * compares the return value and the whole document, so element order counts as well as content.
 * The tables share that one test and differ in the rule they probe, which makes a new row the
 * usual way to add a case. The type table checks which types are accepted at all. The tests at the
 * end call the converter directly or in sequence, to show that neither a filled output, an earlier
 * call nor state kept by the thread changes a result.
 */
#include "notifications/notification_converter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

const std::u16string kRegister = u"mirt.unc.register.observers";
const std::u16string kUnregister = u"mirt.unc.unregister.observers";
const std::u16string kGet = u"mirt.unc.get.notifications";
const std::u16string kPost = u"mirt.unc.post.notifications";
const std::u16string kUpdate = u"mirt.unc.update.notifications";

// The converter as the inbound path drives it: a fresh one per message, and only for a type
// it handles. `xml` comes back empty when the payload is to go out unchanged.
struct Outcome {
    // While this is false the other two fields keep their defaults, because convertPayload was not
    // called.
    bool handled = false;
    bool result = false;
    std::u16string xml;
};

// The type is asked about first and the payload is converted only if it is handled. The output
// string starts empty, so text in it afterwards comes from this conversion alone.
Outcome convert(const std::u16string& type, const std::u16string& payload) {
    Outcome outcome;
    NotificationConverter converter;
    outcome.handled = converter.handlesType(type);
    if (outcome.handled) {
        outcome.result = converter.convertPayload(type, payload, outcome.xml);
    }
    return outcome;
}

struct TypeCase {
    std::u16string type;
    bool handled;
};

class TypeTableTest : public testing::TestWithParam<TypeCase> {};

// Checks both gates with the same table: handlesType for each row, and convertPayload for the rows
// that must be refused.
TEST_P(TypeTableTest, OnlyTheFiveExactTypesAreHandled) {
    NotificationConverter converter;
    EXPECT_EQ(converter.handlesType(GetParam().type), GetParam().handled);
    // convertPayload refuses an unknown type too, even with a payload it could convert.
    if (!GetParam().handled) {
        // Filled beforehand so that clearing the output would show up as well as writing to it.
        // The payload converts under the observer and query types, so the refusal comes from the
        // type and not from the JSON.
        std::u16string xml = u"untouched";
        EXPECT_FALSE(converter.convertPayload(GetParam().type, uR"({"namespace":"n"})", xml));
        EXPECT_EQ(xml, u"untouched");
    }
}

// The refused rows are near misses: a capital letter, a trailing space, a longer name that ends in
// a handled one, a name cut short, and nothing at all. Together they rule out case folding,
// trimming and matching by suffix or prefix.
INSTANTIATE_TEST_SUITE_P(
    Types, TypeTableTest,
    testing::Values(TypeCase{kRegister, true}, TypeCase{kUnregister, true},
                    TypeCase{kGet, true}, TypeCase{kPost, true}, TypeCase{kUpdate, true},
                    TypeCase{u"mirt.unc.get.Notifications", false},
                    TypeCase{u"mirt.unc.get.notifications ", false},
                    TypeCase{u"pellix.SuiteMessage.mirt.unc.get.notifications", false},
                    TypeCase{u"mirt.unc.get", false}, TypeCase{u"", false}));

// Payload in, document out, for the types of one converter.
struct ConversionCase {
    // Becomes the test name through caseName, so it may hold only letters, digits and underscores
    // and must be unique within its table. Different tables may reuse a name, as with "escaping",
    // because each suite adds its own prefix.
    const char* name;
    // The row runs once for each type listed here, and they must all give the same result and the
    // same document.
    std::vector<std::u16string> types;
    std::u16string payload;
    // The expected return value. In these tables false goes together with an empty xml, and true
    // with a document.
    bool result;
    std::u16string xml;  // empty: the JSON goes out unchanged
};

// Shows a failing row by its name instead of a dump of the structure's bytes.
void PrintTo(const ConversionCase& conversion, std::ostream* os) { *os << conversion.name; }

class ConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, GivesExactlyTheExpectedDocument) {
    for (const std::u16string& type : GetParam().types) {
        Outcome outcome = convert(type, GetParam().payload);
        // Needed for the rows that expect a refusal: an unhandled type also leaves result false
        // and xml empty, so without this check such a row would pass without its payload being
        // read.
        ASSERT_TRUE(outcome.handled);
        // The type is narrowed character by character for the message, which is enough because the
        // type names are plain ASCII.
        EXPECT_EQ(outcome.result, GetParam().result) << std::string(type.begin(), type.end());
        EXPECT_EQ(outcome.xml, GetParam().xml) << std::string(type.begin(), type.end());
    }
}

std::string caseName(const testing::TestParamInfo<ConversionCase>& info) {
    return info.param.name;
}

// Groups the types that give the same document for the same payload. The vectors copy the strings
// above, and the tables below copy the vectors. This relies on globals in one source file being
// initialised in the order they are defined, so neither step may be moved above what it copies.
const std::vector<std::u16string> kObserverTypes = {kRegister, kUnregister};
const std::vector<std::u16string> kQueryTypes = {kGet};
const std::vector<std::u16string> kPostTypes = {kPost, kUpdate};

// One full example for each document form. The element order belongs to the form and not to the
// payload: the second list element gives subtype before type but comes out type first, and the
// query's timestamp moves from fifth member to first element. The namespace closes the observer
// and query documents, and in a post it closes additionalInfo.
const ConversionCase kWorkedExamples[] = {
    {"observer_list", kObserverTypes,
     uR"({"observersList":[{"type":"alert","subtype":"update"},{"subtype":"promo","type":"alert"}],"namespace":"apps"})",
     true,
     u"<data><observersList><type>alert</type><subtype>update</subtype></observersList>"
     u"<observersList><type>alert</type><subtype>promo</subtype></observersList>"
     u"<namespace>apps</namespace></data>"},
    {"query", kQueryTypes,
     uR"({"type":"alert","subtype":"update","state":"unread","pinned":true,"timestamp":1700000000000,"requestContext":"r17","namespace":"apps"})",
     true,
     u"<data><timestamp>1700000000000</timestamp><type>alert</type><subtype>update</subtype>"
     u"<state>unread</state><pinned>true</pinned><requestContext>r17</requestContext>"
     u"<namespace>apps</namespace></data>"},
    {"post", kPostTypes,
     uR"({"target":"inbox","content":"Backup finished","additionalInfo":{"requestContext":"r18","namespace":"apps"}})",
     true,
     u"<data><target>inbox</target><content>Backup finished</content><additionalInfo>"
     u"<requestContext>r18</requestContext><namespace>apps</namespace></additionalInfo></data>"},
};

INSTANTIATE_TEST_SUITE_P(WorkedExamples, ConversionTest, testing::ValuesIn(kWorkedExamples),
                         caseName);

// How the payload is read: comments, trailing text, bare values, NUL, names in case variants.
const ConversionCase kReading[] = {
    {"comments_between_members", kQueryTypes,
     u"{ // first\n \"type\": /* inline */ \"t\", /* before */ \"namespace\" : \"n\" // end\n}",
     true, u"<data><type>t</type><namespace>n</namespace></data>"},
    {"comment_before_the_value", kQueryTypes, u"/* lead */ {\"namespace\":\"n\"}", true,
     u"<data><namespace>n</namespace></data>"},
    {"text_after_the_object", kQueryTypes, uR"({"namespace":"n"} {"namespace":"m"} trailing)",
     true, u"<data><namespace>n</namespace></data>"},
    {"bare_number", kQueryTypes, u"42", false, u""},
    {"bare_string", kQueryTypes, uR"("apps")", false, u""},
    {"bare_null", kPostTypes, u"null", false, u""},
    {"bare_array_of_scalars", kQueryTypes, uR"(["namespace","n"])", false, u""},
    {"empty", kQueryTypes, u"", false, u""},
    {"blanks", kObserverTypes, u" \t\r\n ", false, u""},
    {"lone_brace", kPostTypes, u"{", false, u""},
    {"cut_short", kQueryTypes, uR"({"namespace":"n")", false, u""},
    {"trailing_comma", kQueryTypes, uR"({"namespace":"n",})", false, u""},
    {"single_quotes", kQueryTypes, u"{'namespace':'n'}", false, u""},
    {"nul_ends_the_payload", kQueryTypes, std::u16string(u"{\"namespace\":\"n\"}\0{", 19), true,
     u"<data><namespace>n</namespace></data>"},
    {"nul_inside_the_object", kQueryTypes, std::u16string(u"{\"namespace\":\"n\"\0}", 18), false,
     u""},
    {"escaped_nul_cuts_the_text", kQueryTypes, uR"({"namespace":"ab\u0000cd"})", true,
     u"<data><namespace>ab</namespace></data>"},
    {"escapes_and_wide_text", kQueryTypes, uR"({"namespace":"a\"b\\c\u00e4\ud83d\ude00\/"})",
     true, u"<data><namespace>a\"b\\c\u00e4\U0001F600/</namespace></data>"},
    {"lone_surrogate_in_payload", kQueryTypes,
     std::u16string(u"{\"namespace\":\"a") + char16_t(0xD800) + u"b\"}", true,
     u"<data><namespace>a\uFFFDb</namespace></data>"},
    // The reader writes an escaped lone surrogate as three bytes that are not UTF-8.
    {"escaped_lone_surrogate", kQueryTypes, uR"({"namespace":"a\udc00b"})", true,
     u"<data><namespace>a\uFFFD\uFFFD\uFFFDb</namespace></data>"},
    {"exact_duplicate_later_wins", kQueryTypes, uR"({"namespace":"a","namespace":"b"})", true,
     u"<data><namespace>b</namespace></data>"},
    {"case_variant_later_value_wins", kQueryTypes, uR"({"namespace":"a","Namespace":"b"})", true,
     u"<data><namespace>b</namespace></data>"},
    // The member keeps its first name, which the walk does not recognise.
    {"case_variant_first_name_stays", kQueryTypes, uR"({"Namespace":"a","namespace":"b"})",
     false, u""},
    {"first_name_written_twice", kQueryTypes,
     uR"({"namespace":"a","NAMESPACE":"b","namespace":"c"})", true,
     u"<data><namespace>c</namespace></data>"},
    {"first_name_written_twice_value_from_variant", kQueryTypes,
     uR"({"namespace":"a","namespace":"b","nameSpace":"c"})", true,
     u"<data><namespace>c</namespace></data>"},
    {"variant_written_twice_name_stays", kQueryTypes,
     uR"({"nameSpace":"a","namespace":"b","nameSpace":"c"})", false, u""},
    {"variant_names_in_comments_and_strings_do_not_count", kQueryTypes,
     u"{/* \"Namespace\": */ \"x\":\"\\\"Namespace\\\":\",\"namespace\":\"a\","
     u"\"o\":{\"Namespace\":1},\"Namespace\":\"b\"}",
     true, u"<data><namespace>b</namespace></data>"},
    {"escaped_name_variant", kQueryTypes, uR"({"n\u0061mespace":"a","NAMESPACE":"b"})", true,
     u"<data><namespace>b</namespace></data>"},
    {"variant_of_a_nested_object_replaces_it_whole", kPostTypes,
     uR"({"content":"c","additionalInfo":{"namespace":"a","requestContext":"r"},"AdditionalInfo":{"namespace":"b"}})",
     true,
     u"<data><target/><content>c</content><additionalInfo><namespace>b</namespace>"
     u"</additionalInfo></data>"},
};

// Two rows in the table above pass an explicit length, because a literal alone would end at its
// NUL. The object {"namespace":"n"} has 17 units, so 19 adds the NUL and one brace after it, while
// 18 covers the object with the NUL standing before its closing brace. Adjust the number when
// editing such a literal. The surrogate rows differ in a similar way: a raw lone surrogate becomes
// one replacement character, but an escaped one becomes three, one for each of its bytes.
INSTANTIATE_TEST_SUITE_P(Reading, ConversionTest, testing::ValuesIn(kReading), caseName);

// An array element gives one entry whatever its kind, so the six elements of the first row give
// six entries, four of them empty. An entry is added after the element's content has been walked,
// which is why a nested array's inner entry comes before the outer one. Arrays under "type" or
// "namespace" add entries too, while arrays under an unrecognised name add none.
const ConversionCase kObserverLists[] = {
    {"element_kinds", kObserverTypes,
     uR"({"namespace":"n","observersList":[{"type":"a","subtype":"b"},"x",{"type":"c"},7,null,[]]})",
     true,
     u"<data><observersList><type>a</type><subtype>b</subtype></observersList>"
     u"<observersList><type/><subtype/></observersList>"
     u"<observersList><type>c</type><subtype/></observersList>"
     u"<observersList><type/><subtype/></observersList>"
     u"<observersList><type/><subtype/></observersList>"
     u"<observersList><type/><subtype/></observersList><namespace>n</namespace></data>"},
    {"nested_array_element_comes_first", kObserverTypes,
     uR"({"namespace":"n","observersList":[[{"type":"a"}]]})", true,
     u"<data><observersList><type>a</type><subtype/></observersList>"
     u"<observersList><type/><subtype/></observersList><namespace>n</namespace></data>"},
    {"top_level_array", kObserverTypes,
     uR"([{"type":"a","subtype":"b","namespace":"n"},{"type":"c","subtype":"d"}])", true,
     u"<data><observersList><type>a</type><subtype>b</subtype></observersList>"
     u"<observersList><type>c</type><subtype>d</subtype></observersList>"
     u"<namespace>n</namespace></data>"},
    {"no_list", kObserverTypes, uR"({"namespace":"n"})", true,
     u"<data><namespace>n</namespace></data>"},
    {"empty_list", kObserverTypes, uR"({"namespace":"n","observersList":[]})", true,
     u"<data><namespace>n</namespace></data>"},
    // Below a descend the key goes on growing, so nothing inside an object list is recognised.
    {"list_as_object_holds_nothing_recognised", kObserverTypes,
     uR"({"observersList":{"namespace":"inner","type":"t"},"namespace":"top"})", true,
     u"<data><namespace>top</namespace></data>"},
    {"list_under_a_variant_name_first_written", kObserverTypes,
     uR"({"OBSERVERSLIST":[{"type":"a"}],"observersList":[{"type":"b"}],"namespace":"n"})",
     true, u"<data><namespace>n</namespace></data>"},
    {"list_variant_written_later_gives_its_value", kObserverTypes,
     uR"({"observersList":[{"type":"a"}],"namespace":"n","ObserversLIST":[{"type":"b"}]})",
     true,
     u"<data><observersList><type>b</type><subtype/></observersList>"
     u"<namespace>n</namespace></data>"},
    {"namespace_only_inside_an_element", kObserverTypes,
     uR"({"observersList":[{"type":"a","namespace":"n"}]})", true,
     u"<data><observersList><type>a</type><subtype/></observersList>"
     u"<namespace>n</namespace></data>"},
    {"element_namespace_wins_over_top_level", kObserverTypes,
     uR"({"observersList":[{"namespace":"inner"}],"namespace":"top"})", true,
     u"<data><observersList><type/><subtype/></observersList>"
     u"<namespace>inner</namespace></data>"},
    {"later_element_namespace_wins", kObserverTypes,
     uR"({"observersList":[{"namespace":"one"},{"namespace":"two"}]})", true,
     u"<data><observersList><type/><subtype/></observersList>"
     u"<observersList><type/><subtype/></observersList><namespace>two</namespace></data>"},
    {"top_level_type_does_not_reach_the_document", kObserverTypes,
     uR"({"type":"t","subtype":"s","namespace":"n"})", true,
     u"<data><namespace>n</namespace></data>"},
    {"top_level_type_array_still_adds_entries", kObserverTypes,
     uR"({"type":[{"type":"a"}],"namespace":"n"})", true,
     u"<data><observersList><type>a</type><subtype/></observersList>"
     u"<namespace>n</namespace></data>"},
    {"captured_array_gives_its_last_string", kObserverTypes,
     uR"({"namespace":["a",{"type":"t"},"n"]})", true,
     u"<data><observersList><type/><subtype/></observersList>"
     u"<observersList><type>t</type><subtype/></observersList>"
     u"<observersList><type/><subtype/></observersList><namespace>n</namespace></data>"},
    {"captured_array_ending_in_null_is_empty", kObserverTypes, uR"({"namespace":["a",null]})",
     false, u""},
    {"names_are_case_sensitive", kObserverTypes,
     uR"({"namespace":"n","observerslist":[{"type":"a"}],"ObserversList":[{"Type":"b"}]})",
     true, u"<data><namespace>n</namespace></data>"},
    {"numbers_are_not_rendered", kObserverTypes,
     uR"({"namespace":"n","observersList":[{"type":1,"subtype":true}]})", true,
     u"<data><observersList><type/><subtype/></observersList><namespace>n</namespace></data>"},
    {"missing_namespace", kObserverTypes, uR"({"observersList":[{"type":"a"}]})", false, u""},
    {"empty_namespace", kObserverTypes, uR"({"namespace":""})", false, u""},
    {"object_namespace", kObserverTypes, uR"({"namespace":{"x":"n"}})", false, u""},
    {"numeric_namespace", kObserverTypes, uR"({"namespace":7})", false, u""},
    {"escaping", kObserverTypes, uR"({"namespace":"a<b&c","observersList":[{"type":"<&>"}]})",
     true,
     u"<data><observersList><type>&lt;&amp;&gt;</type><subtype/></observersList>"
     u"<namespace>a&lt;b&amp;c</namespace></data>"},
};

// What decides the result here is the namespace: it must end up as a non-empty string, and without
// it even a filled list is refused. The last one met in the walk wins, so elements "one" and "two"
// give "two". Writing order does not settle it between levels: an element's namespace beats the
// top-level one although that is written after the list. Numbers and booleans count as empty text
// for these types, unlike in queries.
INSTANTIATE_TEST_SUITE_P(ObserverLists, ConversionTest, testing::ValuesIn(kObserverLists),
                         caseName);

// Queries read only the top-level members and leave out an element that has no usable value: null,
// objects, arrays, real numbers and empty strings. Booleans and whole numbers become text, which
// lets a namespace of 7 or true count as present. The way a number is written matters: -0 is a
// whole number and gives 0, while -0.0 and 1e3 are reals and give nothing.
const ConversionCase kQueries[] = {
    {"namespace_only", kQueryTypes, uR"({"namespace":"n"})", true,
     u"<data><namespace>n</namespace></data>"},
    {"pinned_false", kQueryTypes, uR"({"pinned":false,"namespace":"n"})", true,
     u"<data><pinned>false</pinned><namespace>n</namespace></data>"},
    {"state_without_subtype", kQueryTypes, uR"({"state":"read","namespace":"n"})", true,
     u"<data><state>read</state><namespace>n</namespace></data>"},
    {"numeric_namespace", kQueryTypes, uR"({"namespace":7})", true,
     u"<data><namespace>7</namespace></data>"},
    {"boolean_namespace", kQueryTypes, uR"({"namespace":true})", true,
     u"<data><namespace>true</namespace></data>"},
    {"negative", kQueryTypes, uR"({"timestamp":-5,"namespace":"n"})", true,
     u"<data><timestamp>-5</timestamp><namespace>n</namespace></data>"},
    {"zero_and_minus_zero", kQueryTypes, uR"({"timestamp":0,"state":-0,"namespace":"n"})", true,
     u"<data><timestamp>0</timestamp><state>0</state><namespace>n</namespace></data>"},
    {"int32_limits", kQueryTypes,
     uR"({"timestamp":2147483647,"state":-2147483648,"type":2147483648,"namespace":"n"})", true,
     u"<data><timestamp>2147483647</timestamp><type>2147483648</type>"
     u"<state>-2147483648</state><namespace>n</namespace></data>"},
    // Below the 32-bit range the full value is rendered.
    {"below_int32", kQueryTypes, uR"({"timestamp":-2147483649,"namespace":"n"})", true,
     u"<data><timestamp>-2147483649</timestamp><namespace>n</namespace></data>"},
    {"int64_limits", kQueryTypes,
     uR"({"timestamp":-9223372036854775808,"type":18446744073709551615,"namespace":"n"})",
     true,
     u"<data><timestamp>-9223372036854775808</timestamp><type>18446744073709551615</type>"
     u"<namespace>n</namespace></data>"},
    // Beyond 64 bits the reader gives a real number, which is never rendered.
    {"beyond_64_bits", kQueryTypes,
     uR"({"timestamp":-9223372036854775809,"type":18446744073709551616,"namespace":"n"})",
     true, u"<data><namespace>n</namespace></data>"},
    {"reals_are_not_rendered", kQueryTypes,
     uR"({"timestamp":1.5,"type":1e3,"subtype":-0.0,"state":1E-2,"namespace":"n"})", true,
     u"<data><namespace>n</namespace></data>"},
    {"real_namespace_is_unusable", kQueryTypes, uR"({"namespace":1.5})", false, u""},
    {"null_object_and_array_give_no_element", kQueryTypes,
     uR"({"type":null,"state":{"a":"b"},"pinned":["true"],"namespace":"n"})", true,
     u"<data><namespace>n</namespace></data>"},
    {"nothing_below_the_top_level", kQueryTypes,
     uR"({"additionalInfo":{"namespace":"n"},"data":{"type":"t"}})", false, u""},
    {"dotted_name_is_not_a_path_here", kQueryTypes,
     uR"({"x.namespace":"m","namespace":"n"})", true, u"<data><namespace>n</namespace></data>"},
    {"escaping", kQueryTypes, uR"({"requestContext":"a&b","namespace":"<n>"})", true,
     u"<data><requestContext>a&amp;b</requestContext><namespace>&lt;n&gt;</namespace></data>"},
    {"empty_string_gives_no_element", kQueryTypes, uR"({"type":"","namespace":"n"})", true,
     u"<data><namespace>n</namespace></data>"},
};

// The limit rows sit on both sides of each boundary. 18446744073709551615 is the largest unsigned
// 64-bit value and is rendered, and one more turns it into a real that is dropped. Such a payload
// still gives true, since a missing type or timestamp does not matter as long as the namespace is
// usable.
INSTANTIATE_TEST_SUITE_P(Queries, ConversionTest, testing::ValuesIn(kQueries), caseName);

// A post needs content that is a string: a number, boolean, object or array there refuses the
// whole payload. The target element is written in any case, empty when the member is missing or
// not a string. The additionalInfo element depends on its namespace, so a requestContext without
// one is dropped together with the element.
const ConversionCase kPosts[] = {
    {"content_without_target", kPostTypes, uR"({"content":"c"})", true,
     u"<data><target/><content>c</content></data>"},
    {"request_context_without_namespace", kPostTypes,
     uR"({"content":"c","additionalInfo":{"requestContext":"r"}})", true,
     u"<data><target/><content>c</content></data>"},
    {"namespace_without_request_context", kPostTypes,
     uR"({"content":"c","additionalInfo":{"namespace":"n"}})", true,
     u"<data><target/><content>c</content><additionalInfo><namespace>n</namespace>"
     u"</additionalInfo></data>"},
    {"top_level_info_is_ignored", kPostTypes,
     uR"({"content":"c","requestContext":"r","namespace":"n"})", true,
     u"<data><target/><content>c</content></data>"},
    // "additionalInfo" sorts before "additionalInfo.namespace", so the dotted member wins.
    {"dotted_top_level_member_wins", kPostTypes,
     uR"({"additionalInfo.namespace":"dotted","content":"c","additionalInfo":{"namespace":"nested"}})",
     true,
     u"<data><target/><content>c</content><additionalInfo><namespace>dotted</namespace>"
     u"</additionalInfo></data>"},
    {"numeric_content", kPostTypes, uR"({"content":42})", false, u""},
    {"boolean_content", kPostTypes, uR"({"content":true})", false, u""},
    {"object_content", kPostTypes, uR"({"content":{"text":"c"}})", false, u""},
    {"array_content", kPostTypes, uR"({"content":["c"]})", false, u""},
    {"numeric_target_is_empty", kPostTypes, uR"({"target":7,"content":"c"})", true,
     u"<data><target/><content>c</content></data>"},
    {"info_as_array_is_not_entered", kPostTypes,
     uR"({"content":"c","additionalInfo":[{"namespace":"n"}]})", true,
     u"<data><target/><content>c</content></data>"},
    {"deeper_members_are_not_read", kPostTypes,
     uR"({"content":"c","additionalInfo":{"namespace":{"namespace":"n"},"x":{"namespace":"m"}}})",
     true, u"<data><target/><content>c</content></data>"},
    {"escaping", kPostTypes, uR"({"target":"a<b","content":"x & y"})", true,
     u"<data><target>a&lt;b</target><content>x &amp; y</content></data>"},
};

// Members of additionalInfo are matched by their path, the two names joined by a dot. That is why
// a top-level member literally called "additionalInfo.namespace" fills the same place as the
// nested one. Only one level is entered: an array in place of the object, or a further object
// inside it, adds nothing.
INSTANTIATE_TEST_SUITE_P(Posts, ConversionTest, testing::ValuesIn(kPosts), caseName);

TEST(NotificationConverter, AFilledOutputIsReplacedByTheDocumentAndKeptOtherwise) {
    NotificationConverter converter;
    std::u16string xml = u"previous";
    // The two refusals happen at different stages. This payload does not parse, while the next one
    // parses but has no namespace. Neither may touch the text already in xml.
    EXPECT_FALSE(converter.convertPayload(kGet, u"{", xml));
    EXPECT_EQ(xml, u"previous");
    EXPECT_FALSE(converter.convertPayload(kGet, uR"({"type":"t"})", xml));
    EXPECT_EQ(xml, u"previous");
    // The result must be the document alone, so the converter replaces the old text and does not
    // append to it.
    EXPECT_TRUE(converter.convertPayload(kGet, uR"({"namespace":"n"})", xml));
    EXPECT_EQ(xml, u"<data><namespace>n</namespace></data>");
}

TEST(NotificationConverter, AnEmptyTypeIsRefused) {
    NotificationConverter converter;
    std::u16string xml;
    // The same payload converts under the query type, so only the empty type can be the cause of
    // the refusal.
    EXPECT_FALSE(converter.convertPayload(u"", uR"({"namespace":"n"})", xml));
    EXPECT_TRUE(xml.empty());
}

TEST(NotificationConverter, OneConverterServesSeveralCallsIndependently) {
    NotificationConverter converter;
    std::u16string first, second;
    EXPECT_TRUE(converter.convertPayload(kRegister,
                                         uR"({"namespace":"n","observersList":[{"type":"a"}]})",
                                         first));
    // The second payload has no list and another namespace on purpose: an entry or a namespace
    // kept from the first call would show up in this document.
    EXPECT_TRUE(converter.convertPayload(kRegister, uR"({"namespace":"m"})", second));
    EXPECT_EQ(second, u"<data><namespace>m</namespace></data>");
}

// The tree of a payload of a few kilobytes stays with the thread until the next such payload:
// what a conversion gives must not depend on what was converted before it, a parse that failed
// half way or ran past the reader's nesting limit included.
TEST(NotificationConverter, APayloadOfAFewKilobytesConvertsTheSameAfterAnyOther) {
    // Built to be a few kilobytes long: the opening takes 34 characters and each of the 100
    // elements 28 with its comma, which with the closing brace makes 2835.
    std::u16string observers = u"{\"namespace\":\"n\",\"observersList\":[";
    for (char16_t i = 0; i < 100; ++i) {
        const std::u16string subtype(1, static_cast<char16_t>(u'a' + i % 26));
        // Neighbouring elements get different subtypes, from "sa" to "sz" and round again, so that
        // entries lost, repeated or swapped change the document.
        observers += u"{\"type\":\"t\",\"subtype\":\"s" + subtype + u"\"},";
    }
    // Turns the comma after the last element into the end of the list. The object is closed
    // separately.
    observers.back() = u']';
    observers += u'}';
    // Guards the purpose of the test: if the elements are ever shortened, the payload must not
    // quietly shrink below the size it is meant to have.
    ASSERT_GT(observers.size(), 2048u);
    const Outcome expected = convert(kRegister, observers);
    // The reference has to be a real document. Were it a refusal, the loop below would compare one
    // empty text with another and prove nothing.
    ASSERT_TRUE(expected.result);
    ASSERT_TRUE(expected.xml.ends_with(u"<namespace>n</namespace></data>"));

    // Each entry leaves the thread in a different condition: the same payload again, the first
    // 1417 characters of it, which break off inside the list, 2000 opened arrays that run past the
    // nesting limit, a long text for another type, and a small post.
    const std::pair<std::u16string, std::u16string> before[] = {
        {kRegister, observers},
        {kRegister, observers.substr(0, observers.size() / 2)},
        {kGet, std::u16string(2000, u'[')},
        {kGet, u"{\"namespace\":\"q\",\"type\":\"" + std::u16string(3000, u'x') + u"\"}"},
        {kPost, uR"({"content":"c"})"},
    };
    for (const auto& [type, payload] : before) {
        // The outcome is ignored, as some of these payloads are meant to fail. Since convert()
        // makes a new converter each time, only state held outside the converter could reach the
        // next call.
        convert(type, payload);
        const Outcome again = convert(kRegister, observers);
        EXPECT_TRUE(again.result);
        // The size printed on failure tells which preceding payload was involved.
        EXPECT_EQ(again.xml, expected.xml) << payload.size();
    }
}

}  // namespace
