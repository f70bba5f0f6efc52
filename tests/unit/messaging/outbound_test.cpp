// sendMessage: addressing, forwarding, the command types and the trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "host_log/host_text.h"
#include "host_log/log.h"
#include "messaging_fixture.h"
#include "session/pellix_interface.h"

namespace pellix::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Differs from the suppressed id "Tolvane_CoreExt" in case alone, which is enough to make it an
// ordinary application.
const api5::EndPoint kLowerCaseSuppressed{"tolvane_coreext", "1.0", ":lower"};
// The service is attached twice, so forwarding can be seen to reach both of its attachments and
// not just the first.
const api5::EndPoint kServiceA{"OSKR", "1.0", ":oskr-a"};
const api5::EndPoint kServiceB{"OSKR", "2.0", ":oskr-b"};

class OutboundTest : public MessagingTest {
protected:
    void SetUp() override {
        MessagingTest::SetUp();
        // Set after the base SetUp, which installs a list of its own. The attachments of app.two
        // and of the service are interleaved, so a search that stops at the end of a first run of
        // matches would miss some.
        dispatcher().setEndPoints({kSelf, kTwoV1, kLowerCaseSuppressed, kServiceA, kTwoV2, kServiceB});
    }
};

struct AddressCase {
    const char* name;
    const char* appId;
    const char* appVersion;
    // False for a suppressed or empty id. sendMessage returns 0 for these as well, so the host
    // cannot tell from the result that nothing went out.
    bool sent;
    std::vector<std::string> destinations;  // addresses; empty: to every application
    // 0 when the id settles the matter without the list, 1 when the first lookup finds a match, 2
    // when it finds none and is tried once more before broadcasting.
    size_t lookups;                         // GetEndPoints calls
    const char* notFoundLine;               // logged at 30, or null
};

class Addressing : public OutboundTest, public ::testing::WithParamInterface<AddressCase> {};

// Runs one id and version through sendMessage and compares the addresses that the dispatcher was
// given, since id and version alone could not tell two attachments apart.
TEST_P(Addressing, ChoosesDestinationsFromTheEndpointList) {
    const AddressCase& c = GetParam();
    ASSERT_EQ(0, sendText(u"app.hello", u"{}", c.appId, c.appVersion));

    const std::vector<SentMessage> sent = dispatcher().sent();
    ASSERT_EQ(c.sent ? 1u : 0u, sent.size());
    EXPECT_EQ(c.lookups, dispatcher().count("GetEndPoints"));
    // A failed lookup asks for the list a second time but does not request a refresh.
    EXPECT_EQ(0u, dispatcher().count("RefreshEndPoints"));
    if (!c.sent) {
        // A suppressed message leaves no trace, not even a line saying that it was held back.
        EXPECT_THAT(host().lines(), IsEmpty());
        return;
    }
    EXPECT_EQ("app.hello", sent[0].type);
    EXPECT_EQ(kSelf, sent[0].source);
    EXPECT_THAT(addressesOf(sent[0].destinations), ElementsAreArray(c.destinations));
    if (c.destinations.empty()) {
        EXPECT_TRUE(host().logged("Target AppId: Broadcast"));
    }

    const std::vector<LogLine> lines = host().lines();
    // Searched by prefix so that a not-found line for a wrong id is noticed too; the full text is
    // compared afterwards.
    const auto notFound = std::find_if(lines.begin(), lines.end(), [](const LogLine& line) {
        return line.text.rfind("Could not get ", 0) == 0;
    });
    if (c.notFoundLine == nullptr) {
        EXPECT_EQ(lines.end(), notFound);
    } else {
        ASSERT_NE(lines.end(), notFound);
        EXPECT_EQ(c.notFoundLine, notFound->text);
        EXPECT_EQ(30, notFound->level);
        EXPECT_EQ("PellixInterface", notFound->category);
    }
}

// The broadcast id matches in any case, while application ids and the suppressed id match in exact
// case. An empty version takes all attachments of the id; otherwise the whole version must agree,
// so "2" does not find "2.0" and the message becomes a broadcast.
INSTANTIATE_TEST_SUITE_P(
    Destinations, Addressing,
    ::testing::Values(
        AddressCase{"BroadcastInMixedCase", "BroadCast", "", true, {}, 0, nullptr},
        AddressCase{"BroadcastInCapitals", "BROADCAST", "2.0", true, {}, 0, nullptr},
        AddressCase{"SuppressedIdInLowerCaseIsAnApp", "tolvane_coreext", "", true, {":lower"}, 1,
                    nullptr},
        AddressCase{"SuppressedId", "Tolvane_CoreExt", "", false, {}, 0, nullptr},
        AddressCase{"EmptyId", "", "1.0", false, {}, 0, nullptr},
        AddressCase{"AnyVersionInDispatcherOrder", "app.two", "", true, {":two-1", ":two-2"}, 1,
                    nullptr},
        AddressCase{"OneVersion", "app.two", "2.0", true, {":two-2"}, 1, nullptr},
        AddressCase{"UnknownVersionBroadcasts", "app.two", "3.0", true, {}, 2,
                    "Could not get app.two endpoint, broadcasting!"},
        AddressCase{"VersionPrefixIsNoMatch", "app.two", "2", true, {}, 2,
                    "Could not get app.two endpoint, broadcasting!"},
        AddressCase{"IdComparedWithCase", "App.Two", "", true, {}, 2,
                    "Could not get App.Two endpoint, broadcasting!"}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.name); });

TEST_F(OutboundTest, TracesWhatItSentAfterSending) {
    ASSERT_EQ(0, sendText(u"app.hello", u"h\u00e9llo", "app.two"));

    ASSERT_EQ(1u, dispatcher().sent().size());
    EXPECT_EQ("h\xc3\xa9llo", dispatcher().sent()[0].payload);
    // The trace has one target line for each destination. Without a version both attachments of
    // app.two are addressed, so the same id appears twice.
    EXPECT_THAT(host().texts(),
                ElementsAre("SuiteMessage sent:", "Source AppId: self", "Target AppId: app.two",
                            "Target AppId: app.two", "Msgtype: app.hello", "Payload: h\xc3\xa9llo"));
    for (const LogLine& line : host().lines()) {
        EXPECT_EQ(10, line.level) << line.text;
        EXPECT_EQ("PellixInterface", line.category) << line.text;
    }
}

// The values of the "Msgtype: %s" and "Payload: %s" lines as UTF-16, before any formatting.
struct TracedValues {
    // Static because the log callback is a plain function without a context. A value stays until
    // the next matching line overwrites it, so it is to be read right after the send it belongs
    // to.
    static inline std::u16string type;
    static inline std::u16string payload;
    static int PELLIX_CALL capture(int, const PellixChar*, const PellixChar*, const PellixChar*,
                                   const PellixChar*, const PellixChar* format, ...) {
        const std::u16string text = ownText(format);
        // The line is recognised by its format, before any argument is touched; other lines are
        // skipped because the type of their arguments is not known here.
        std::u16string* target = text == u"Msgtype: %s" ? &type : text == u"Payload: %s" ? &payload : nullptr;
        if (target == nullptr) return 0;
        va_list args;
        va_start(args, format);
        *target = ownText(va_arg(args, const PellixChar*));
        va_end(args);
        return 0;
    }
};

// The trace shows the texts as the message carries them: a lone surrogate went out as U+FFFD.
TEST_F(OutboundTest, TracesTheTextsAsCarried) {
    // The surrogate is given as a number because a string literal cannot name one by a universal
    // character name.
    const std::u16string loneHigh{u'a', char16_t(0xD800), u'b'};
    const std::u16string pair = u"x\U0001F600y";
    // Swapped in on the live session, so the trace of the next send goes here and not to the
    // recorder.
    const HostLogCallback previous = processLogCallback().exchange(&TracedValues::capture);
    const int result = sendText(loneHigh, pair, "app.two");
    // Put back before the assertions, because a failing ASSERT leaves the test at once and would
    // keep the capture installed.
    processLogCallback().store(previous);
    ASSERT_EQ(0, result);
    EXPECT_EQ(TracedValues::type, u"a\uFFFDb");
    EXPECT_EQ(TracedValues::payload, pair);
}

// A lone surrogate is found wherever it stands in a longer text, in each of the four lanes of
// the word-wise scan and in the tail.
TEST_F(OutboundTest, TracesALoneSurrogateAtAnyPosition) {
    const HostLogCallback previous = processLogCallback().exchange(&TracedValues::capture);
    // Eleven units are two words of four and a tail of three: positions 0 to 7 cover each lane
    // twice, 8 to 10 the tail.
    for (size_t at = 0; at < 11; ++at) {
        std::u16string type(11, u't');
        // A low surrogate with no high one before it. Its value changes with the position, from
        // 0xDC00 to 0xDC0A, and must be replaced by U+FFFD each time while the ten other units
        // stay as they are.
        type[at] = char16_t(0xDC00 + at);
        std::u16string expected(11, u't');
        expected[at] = u'\uFFFD';
        // EXPECT rather than ASSERT, so that a failure does not skip the line after the loop that
        // restores the callback.
        EXPECT_EQ(0, sendText(type, u"", "app.two"));
        EXPECT_EQ(TracedValues::type, expected) << "surrogate at " << at;
    }
    processLogCallback().store(previous);
}

// `prefix` followed by the number, built without the string operator+ that GCC 12 misjudges at
// -O3 (-Wrestrict).
std::string withNumber(const char* prefix, size_t number, const char* suffix = "") {
    std::string text(prefix);
    text.append(std::to_string(number)).append(suffix);
    return text;
}

TEST_F(OutboundTest, TraceOfDestinationsIsBounded) {
    for (const size_t count : {size_t{16}, size_t{17}, size_t{300}}) {
        std::vector<api5::EndPoint> attached{kSelf};
        // One id with a different version per attachment, so a send without a version addresses
        // all of them.
        for (size_t i = 0; i < count; ++i)
            attached.emplace_back("app.many", std::to_string(i), withNumber(":many-", i));
        dispatcher().setEndPoints(attached);
        host().clear();
        ASSERT_EQ(0, sendText(u"app.hello", u"", "app.many"));

        std::vector<std::string> targets;
        for (const std::string& text : host().texts())
            if (text.rfind("Target AppId: ", 0) == 0) targets.push_back(text);
        const size_t traced = std::min<size_t>(count, 16);
        // Sixteen names at most, plus one summary line beyond that: 16 destinations give 16 lines,
        // 17 give 17, and 300 give 17 again, the last one reading "284 more not traced".
        ASSERT_EQ(traced + (count > 16 ? 1 : 0), targets.size()) << count << " destinations";
        EXPECT_EQ("Target AppId: app.many", targets[traced - 1]);
        if (count > 16) {
            EXPECT_EQ(withNumber("Target AppId: ", count - 16, " more not traced"), targets.back());
        }
        // The limit holds for the trace alone and must not shorten the list of destinations.
        EXPECT_EQ(count, dispatcher().sent().back().destinations.size()) << "all of them are sent to";
    }
}

TEST_F(OutboundTest, BroadcastModeSendsToEveryApplicationWithoutLookup) {
    // A command type is consumed: it returns 0 and switches the mode, but is neither sent nor
    // traced, and the application id given with it plays no part.
    ASSERT_EQ(0, sendText(u"pellix.SuiteMessage.SetPellixBroadcastMode", u"", "app.two"));
    EXPECT_TRUE(PellixInterface::active()->isBroadcastMode());
    EXPECT_THAT(dispatcher().sent(), IsEmpty());
    EXPECT_THAT(host().lines(), IsEmpty());

    ASSERT_EQ(0, sendText(u"app.hello", u"", "app.two"));
    ASSERT_EQ(1u, dispatcher().sent().size());
    EXPECT_THAT(dispatcher().sent()[0].destinations, IsEmpty());
    // The mode is checked before the list is fetched, so app.two is not looked up although it is
    // attached.
    EXPECT_EQ(0u, dispatcher().count("GetEndPoints"));
    EXPECT_FALSE(host().logged("Could not get app.two endpoint, broadcasting!"));

    // Suppressed destinations stay suppressed in broadcast mode.
    ASSERT_EQ(0, sendText(u"app.hello", u"", "Tolvane_CoreExt"));
    // Still the one message from before; the check for suppressed ids must therefore come ahead of
    // the broadcast mode.
    EXPECT_EQ(1u, dispatcher().sent().size());
}

TEST_F(OutboundTest, ShuttingDownSilencesBothListenersButSendingGoesOn) {
    ASSERT_EQ(0, sendText(u"pellix.SuiteMessage.ShuttingDown", u"", "app.two"));
    EXPECT_TRUE(PellixInterface::active()->isShuttingDown());
    EXPECT_THAT(dispatcher().sent(), IsEmpty());

    // Comes from another application and is addressed to this one, so it would be delivered if the
    // shutdown flag did not stop the listener.
    dispatcher().deliver(*suiteMessage("pellix.SuiteMessage.app.hello", "{}", kTwoV1, {kSelf}));
    api5::ErrorMessage error("broken", "fault");
    dispatcher().deliver(error);
    EXPECT_THAT(host().lines(), IsEmpty());
    EXPECT_THAT(host().deliveries(), IsEmpty());

    // The flag concerns incoming messages alone; a host that is closing down can still send its
    // last ones.
    ASSERT_EQ(0, sendText(u"app.hello", u"", "app.two"));
    EXPECT_EQ(1u, dispatcher().sent().size());
}

// Other case, a trailing blank and a leading character each make the type an ordinary one, so the
// three messages are sent and neither flag changes.
TEST_F(OutboundTest, CommandTypesAreMatchedWhole) {
    for (const char16_t* type : {u"pellix.SuiteMessage.shuttingdown",
                                 u"pellix.SuiteMessage.ShuttingDown ",
                                 u"xpellix.SuiteMessage.SetPellixBroadcastMode"}) {
        ASSERT_EQ(0, sendText(type, u"", "app.two"));
    }
    EXPECT_EQ(3u, dispatcher().sent().size());
    EXPECT_FALSE(PellixInterface::active()->isShuttingDown());
    EXPECT_FALSE(PellixInterface::active()->isBroadcastMode());
}

TEST_F(OutboundTest, WithoutDispatcherNothingIsSentOrLogged) {
    // The session comes up without a dispatcher instance, and the next line shows that it exists
    // all the same.
    reconnect([this] { dispatcher().setInstanceResult(2, false); }, &HostRecorder::onMessage);
    ASSERT_TRUE(PellixInterface::active());

    EXPECT_EQ(1, sendText(u"app.hello", u"", "app.two"));
    // The dispatcher is needed even for a command that would send nothing: the call fails with 1
    // and the shutdown flag stays clear.
    EXPECT_EQ(1, sendText(u"pellix.SuiteMessage.ShuttingDown", u"", "app.two"));
    EXPECT_EQ(0u, dispatcher().count("Send"));
    EXPECT_THAT(host().lines(), IsEmpty());
    EXPECT_FALSE(PellixInterface::active()->isShuttingDown());
}

// A type with the forwarding marker. Here id and version name the application to speak for and not
// the destination, which is the service in each case.
struct ForwardCase {
    const char16_t* type;
    const char* appId;
    const char* appVersion;
    const char* sentType;
    const char* sourceAddress;  // "" for a default endpoint
};

class Forwarding : public OutboundTest, public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(Forwarding, GoesToTheServiceInTheNameOfTheNamedApplication) {
    const ForwardCase& c = GetParam();
    const std::u16string type = c.type;
    const std::u16string payload = u"{\"q\":1}";
    // The broadcast field is set to true and must have no effect, as the destinations below are
    // those of the service.
    HostMessage message{hostText(type.c_str()), hostText(payload.c_str()), c.appId, c.appVersion,
                        true};
    // Copies the pointers, not the texts. The comparisons with it below show that no field was
    // redirected, and the text comparisons after them show that nothing was written through the
    // pointers.
    const HostMessage before = message;

    ASSERT_EQ(0, sendMessage(&message));

    const std::vector<SentMessage> sent = dispatcher().sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(c.sentType, sent[0].type);
    EXPECT_EQ("{\"q\":1}", sent[0].payload);
    EXPECT_EQ(c.sourceAddress, sent[0].source.GetAddress());
    EXPECT_THAT(addressesOf(sent[0].destinations), ElementsAre(":oskr-a", ":oskr-b"));
    EXPECT_FALSE(PellixInterface::active()->isShuttingDown());
    // The source is taken from the endpoint list under the named id, so the session's own endpoint
    // is not asked for.
    EXPECT_EQ(0u, dispatcher().count("GetOwnEndPoint"));

    // The host's record is read, never written.
    EXPECT_EQ(before.type, message.type);
    EXPECT_EQ(before.payload, message.payload);
    EXPECT_EQ(before.appId, message.appId);
    EXPECT_EQ(before.appVersion, message.appVersion);
    EXPECT_EQ(before.broadcast, message.broadcast);
    EXPECT_EQ(type, ownText(message.type));
    EXPECT_STREQ(c.appId, message.appId);
    EXPECT_STREQ(c.appVersion, message.appVersion);
}

// The type is cut at the first '+': in the case that starts with "x+" the marker itself is what
// remains and goes out as part of the type, and with nothing after the '+' an empty type is sent.
// Without a version the first listed attachment of app.two, ":two-1", becomes the source. An
// unknown, empty or suppressed id gives a default source but does not hold the message back.
INSTANTIATE_TEST_SUITE_P(
    Types, Forwarding,
    ::testing::Values(
        ForwardCase{u"ForwardMessageToService+mirt.unc.get.notifications", "app.two", "",
                    "mirt.unc.get.notifications", ":two-1"},
        ForwardCase{u"ForwardMessageToService+mirt.unc.get.notifications", "app.two", "2.0",
                    "mirt.unc.get.notifications", ":two-2"},
        // Everything after the first '+', whatever comes before the marker.
        ForwardCase{u"x+ForwardMessageToService+mirt.unc.get.notifications", "app.two", "",
                    "ForwardMessageToService+mirt.unc.get.notifications", ":two-1"},
        ForwardCase{u"pre.ForwardMessageToService+", "app.two", "", "", ":two-1"},
        // Forwarded, not a command: shuttingDown stays clear.
        ForwardCase{u"ForwardMessageToService+pellix.SuiteMessage.ShuttingDown", "app.two", "",
                    "pellix.SuiteMessage.ShuttingDown", ":two-1"},
        // Nobody to speak for: a default source; the destination is the service all the same.
        ForwardCase{u"ForwardMessageToService+app.hello", "nobody", "", "app.hello", ""},
        ForwardCase{u"ForwardMessageToService+app.hello", "", "", "app.hello", ""},
        ForwardCase{u"ForwardMessageToService+app.hello", "Tolvane_CoreExt", "", "app.hello", ""}));

}  // namespace
}  // namespace pellix::testing
