// The listeners: filtering, the host record, the system types and error messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "broker_client/listeners.h"
#include "messaging_fixture.h"
#include "session/pellix_interface.h"

namespace pellix::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class InboundTest : public MessagingTest {};

// One message put in at the dispatcher and the record the host should get out. The fields after
// delivered have no meaning when it is false.
struct DeliveryCase {
    const char* name;
    std::string type;
    std::string payload;
    api5::EndPoint source;
    std::vector<api5::EndPoint> destinations;
    bool delivered;
    // What the host receives.
    std::string payloadSeen;
    // Names the sender: id and version come from the source endpoint, or from the message header
    // when that endpoint is the invalid one.
    std::string appId;
    std::string appVersion;
};

class Deliveries : public InboundTest, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(Deliveries, ReachTheHostAsReceived) {
    const DeliveryCase& c = GetParam();
    auto message = suiteMessage(c.type, c.payload, c.source, c.destinations);
    // Set on each message, though it may show up only for the invalid source; "header.app" in
    // another case would mean that the header wins over a usable endpoint.
    message->SetHeader("header.app", "7.1");
    dispatcher().deliver(*message);

    // The session's own messages are dropped before the trace, so they leave no log line either.
    if (!c.delivered) {
        EXPECT_THAT(host().deliveries(), IsEmpty());
        EXPECT_THAT(host().lines(), IsEmpty());
        return;
    }
    const std::vector<Delivery> seen = host().deliveries();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(c.type, seen[0].type);
    EXPECT_EQ(c.payloadSeen, seen[0].payload);
    EXPECT_EQ(c.appId, seen[0].appId);
    EXPECT_EQ(c.appVersion, seen[0].appVersion);
    // The flag the host sees is derived from the destination list: an empty list means the message
    // went to everyone.
    EXPECT_EQ(c.destinations.empty(), seen[0].broadcast);
    EXPECT_EQ("SuiteMessage received:", host().texts().at(0));
    EXPECT_EQ(0u, dispatcher().count("RefreshEndPoints"));
}

const api5::EndPoint kInvalid{"INVALID", "0.0", ":invalid"};
// Shares id and version with kSelf and differs in the address alone, which is what decides whether
// a message is the session's own.
const api5::EndPoint kSelfElsewhere{"self", "4.6.0", ":self-2"};

// Notification types are recognised by what follows their first 20 characters, the length of
// "pellix.SuiteMessage.", and those 20 are not compared. That is why the row of digits converts as
// well. The comparison respects case, and a payload that is no complete JSON is passed on
// unchanged. A missing target still yields an empty target element.
INSTANTIATE_TEST_SUITE_P(
    Messages, Deliveries,
    ::testing::Values(
        DeliveryCase{"ToThisApplication", "pellix.SuiteMessage.app.hello", "{\"a\":1}", kTwoV1,
                     {kSelf}, true, "{\"a\":1}", "app.two", "1.0"},
        DeliveryCase{"ToEveryApplication", "pellix.SuiteMessage.app.hello", "x", kTwoV2, {}, true,
                     "x", "app.two", "2.0"},
        DeliveryCase{"InvalidSourceTakesTheHeader", "pellix.SuiteMessage.app.hello", "x", kInvalid,
                     {kSelf}, true, "x", "header.app", "7.1"},
        DeliveryCase{"StartedUpKeepsItsPayload", "pellix.SuiteMessage.any.vemo.app.StartedUp",
                     "{\"notificationId\":\"n\"}", kTwoV1, {}, true, "{\"notificationId\":\"n\"}",
                     "app.two", "1.0"},
        DeliveryCase{"Utf8Payload", "pellix.SuiteMessage.app.hello", "h\xc3\xa9 \xf0\x9d\x84\x9e",
                     kTwoV1, {kSelf}, true, "h\xc3\xa9 \xf0\x9d\x84\x9e", "app.two", "1.0"},
        DeliveryCase{"EmptyPayload", "pellix.SuiteMessage.app.hello", "", kTwoV1, {kSelf}, true, "",
                     "app.two", "1.0"},
        DeliveryCase{"TypeShorterThanThePrefix", "short", "p", kTwoV1, {kSelf}, true, "p",
                     "app.two", "1.0"},
        DeliveryCase{"EmptyType", "", "p", kTwoV1, {kSelf}, true, "p", "app.two", "1.0"},
        // Only this very attachment is "own"; another one of the same id is a peer.
        DeliveryCase{"SameIdOtherAttachment", "pellix.SuiteMessage.app.hello", "p", kSelfElsewhere,
                     {}, true, "p", "self", "4.6.0"},
        // Notification payloads reach the host as XML, under their full type.
        DeliveryCase{"NotificationConverted", "pellix.SuiteMessage.mirt.unc.post.notifications",
                     "{\"content\":\"c\"}", kTwoV1, {kSelf}, true,
                     "<data><target/><content>c</content></data>", "app.two", "1.0"},
        DeliveryCase{"NotificationAfterAnyTwentyCharacters",
                     "01234567890123456789mirt.unc.post.notifications", "{\"content\":\"c\"}",
                     kTwoV1, {kSelf}, true, "<data><target/><content>c</content></data>", "app.two",
                     "1.0"},
        DeliveryCase{"NotificationThatDoesNotParseStaysJson",
                     "pellix.SuiteMessage.mirt.unc.post.notifications", "{\"content\":", kTwoV1,
                     {kSelf}, true, "{\"content\":", "app.two", "1.0"},
        DeliveryCase{"NotificationTypeInOtherCaseIsNotConverted",
                     "pellix.SuiteMessage.mirt.unc.Post.notifications", "{\"content\":\"c\"}",
                     kTwoV1, {kSelf}, true, "{\"content\":\"c\"}", "app.two", "1.0"},
        DeliveryCase{"OwnMessageDropped", "pellix.SuiteMessage.app.hello", "p", kSelf, {kTwoV1},
                     false, "", "", ""},
        DeliveryCase{"OwnBroadcastDropped", "pellix.SuiteMessage.app.hello", "p", kSelf, {}, false,
                     "", "", ""}),
    [](const ::testing::TestParamInfo<DeliveryCase>& info) { return std::string(info.param.name); });

TEST_F(InboundTest, DeliveryIsTracedWithSourceTargetsTypeAndPayload) {
    dispatcher().deliver(*suiteMessage("pellix.SuiteMessage.app.hello", "{}", kTwoV1, {kSelf}));
    // Exactly these five lines in this order; the target is shown by application id, not by
    // address.
    EXPECT_THAT(host().texts(),
                ElementsAre("SuiteMessage received:", "Source AppId: app.two", "Target AppId: self",
                            "Msgtype: pellix.SuiteMessage.app.hello", "Payload: {}"));
}

// `prefix` followed by the number, built without the string operator+ that GCC 12 misjudges at
// -O3 (-Wrestrict).
std::string withNumber(const char* prefix, size_t number, const char* suffix = "") {
    std::string text(prefix);
    text.append(std::to_string(number)).append(suffix);
    return text;
}

// The trace of one message names the first 16 destinations and counts the others, however
// many the message names.
TEST_F(InboundTest, TraceOfDestinationsIsBounded) {
    // 16 is the last count without a summary line and 17 the first with one. 17 gives sixteen
    // names and "1 more not traced", 5000 gives sixteen names and "4984 more not traced".
    for (const size_t count : {size_t{1}, size_t{16}, size_t{17}, size_t{5000}}) {
        std::vector<api5::EndPoint> destinations;
        for (size_t i = 0; i < count; ++i)
            destinations.emplace_back(withNumber("d", i), "1.0", withNumber(":d", i));
        host().clear();
        dispatcher().deliver(*suiteMessage("pellix.SuiteMessage.app.hello", "", kTwoV1, destinations));

        std::vector<std::string> expected;
        for (size_t i = 0; i < std::min<size_t>(count, 16); ++i)
            expected.push_back(withNumber("Target AppId: d", i));
        if (count > 16) expected.push_back(withNumber("Target AppId: ", count - 16, " more not traced"));
        std::vector<std::string> targets;
        // The summary line shares this prefix, so it is collected with the names and its place at
        // the end is checked too.
        for (const std::string& text : host().texts())
            if (text.rfind("Target AppId: ", 0) == 0) targets.push_back(text);
        EXPECT_EQ(expected, targets) << count << " destinations";
        // The counts start at 1, so the flag is expected to be false in each round, also when most
        // destinations are missing from the trace.
        EXPECT_EQ(count == 0, host().deliveries().at(0).broadcast);
    }
}

struct RefreshCase {
    const char* type;
    bool refreshes;
};

class RefreshRequests : public InboundTest, public ::testing::WithParamInterface<RefreshCase> {};

// The type is compared after its first 20 characters are cut off. "mirt.RefreshEndpoints" without
// a prefix has 21 characters, so just "s" is left and no refresh starts; a trailing blank or other
// case fails the match as well.
TEST_P(RefreshRequests, AreActedOnAfterTheFirstTwentyCharacters) {
    const RefreshCase& c = GetParam();
    dispatcher().deliver(*suiteMessage(c.type, "{\"r\":1}", kTwoV1, {}));

    EXPECT_EQ(c.refreshes ? 1u : 0u, dispatcher().count("RefreshEndPoints"));
    EXPECT_EQ(c.refreshes, host().logged("Refreshing pellix endpoints"));
    // Addressing is unsure until the refresh has finished.
    EXPECT_EQ(c.refreshes, PellixInterface::active()->isBroadcastMode());
    // The logged name is a fixed text: it reads "pellix.SuiteMessage." even for the case whose
    // type begins with digits.
    EXPECT_EQ(c.refreshes,
              host().logged(
                  "pellix.SuiteMessage.mirt.RefreshEndpoints received, refreshing endpoints."));
    // Delivered all the same, with its full type and payload.
    const std::vector<Delivery> seen = host().deliveries();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(c.type, seen[0].type);
    EXPECT_EQ("{\"r\":1}", seen[0].payload);
}

INSTANTIATE_TEST_SUITE_P(
    Types, RefreshRequests,
    ::testing::Values(RefreshCase{"pellix.SuiteMessage.mirt.RefreshEndpoints", true},
                      RefreshCase{"01234567890123456789mirt.RefreshEndpoints", true},
                      RefreshCase{"pellix.SuiteMessage.mirt.refreshendpoints", false},
                      RefreshCase{"pellix.SuiteMessage.mirt.RefreshEndpoints ", false},
                      RefreshCase{"mirt.RefreshEndpoints", false}));

// While a requested refresh runs, a message to one application goes to everyone without a
// lookup; once the dispatcher reports the refresh finished, it goes to that application again.
TEST_F(InboundTest, ARequestedRefreshBroadcastsUntilTheDispatcherReportsItFinished) {
    // Two requests arrive with no report in between. Both must reach the dispatcher, and the
    // message sent after each must be a broadcast.
    for (int request = 0; request < 2; ++request) {
        dispatcher().deliver(*suiteMessage("pellix.SuiteMessage.mirt.RefreshEndpoints", "", kTwoV1));
        ASSERT_EQ(0, sendText(u"pellix.SuiteMessage.app.hello", u"{}", "app.two", "2.0"));
    }
    // A single report ends the broadcast mode although two refreshes were requested, so the mode
    // is a switch and not a count of open requests.
    dispatcher().fireRefreshed();
    ASSERT_EQ(0, sendText(u"pellix.SuiteMessage.app.hello", u"{}", "app.two", "2.0"));

    const std::vector<SentMessage> sent = dispatcher().sent();
    ASSERT_EQ(3u, sent.size());
    EXPECT_THAT(sent[0].destinations, IsEmpty());
    EXPECT_THAT(sent[1].destinations, IsEmpty());
    // With the mode off, the list is looked up again and version "2.0" selects the second
    // attachment alone.
    EXPECT_THAT(addressesOf(sent[2].destinations), ElementsAre(":two-2"));
    EXPECT_EQ(2u, dispatcher().count("RefreshEndPoints"));
    // Broadcast by the mode, not for want of the destination.
    EXPECT_FALSE(host().logged("Could not get app.two endpoint, broadcasting!"));
}

TEST_F(InboundTest, ErrorMessageIsLoggedAndNeverDelivered) {
    api5::ErrorMessage error("Timeout", "no answer from \xc3\xa9");
    // The header names a sender, yet the expected line holds just the error type and the fault;
    // the host learns nothing of the header.
    error.SetHeader("app.two", "1.0");
    dispatcher().deliver(error);

    EXPECT_THAT(host().deliveries(), IsEmpty());
    const std::vector<LogLine> lines = host().lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(40, lines[0].level);
    EXPECT_EQ("PellixInterface", lines[0].category);
    EXPECT_EQ("Pellix error message recevied, Error type: Timeout, Fault: no answer from \xc3\xa9",
              lines[0].text);
}

TEST_F(InboundTest, MessagesOfNeitherKindAreIgnored) {
    // Not a SuiteMessage, and a message that carries the error type without being one.
    api5::PellixMessage plain("pellix.SuiteMessage.app.hello");
    api5::PellixMessage impostor(api5::ErrorMessage::TYPE);
    dispatcher().deliver(plain);
    dispatcher().deliver(impostor);
    EXPECT_THAT(host().deliveries(), IsEmpty());
    EXPECT_THAT(host().lines(), IsEmpty());

    // The counterpart to the two ignored messages: the same type as plain, this time in a real
    // SuiteMessage, arrives. The empty records above are therefore not due to a listener that was
    // never connected.
    dispatcher().deliver(*suiteMessage("pellix.SuiteMessage.app.hello", "", kTwoV1));
    EXPECT_EQ(1u, host().deliveries().size());
}

TEST_F(InboundTest, WithoutMessageCallbackSystemTypesAreStillActedOn) {
    // A session without a message callback still has to register its listeners, since refresh
    // requests come in through them.
    reconnect([] {}, nullptr);
    dispatcher().deliver(*suiteMessage("pellix.SuiteMessage.mirt.RefreshEndpoints", "", kTwoV1));
    EXPECT_EQ(1u, dispatcher().count("RefreshEndPoints"));
    EXPECT_THAT(host().texts(), Contains("SuiteMessage received:"));
    // The message is traced but there is nobody to hand it to, so the missing callback must be
    // checked before the call.
    EXPECT_THAT(host().deliveries(), IsEmpty());
}

TEST_F(InboundTest, ListenersDoNothingWithoutSession) {
    closePellix();
    // Drops whatever was recorded so far, so that the empty checks at the end speak for the two
    // direct calls alone.
    host().clear();
    // Called directly: a broker thread may still hold the listeners after close.
    tamsa::PellixWrapper::MyMessageListener suiteListener;
    tamsa::PellixWrapper::MyErrorMessageListener errorListener;
    auto message = suiteMessage("pellix.SuiteMessage.app.hello", "", kTwoV1);
    api5::ErrorMessage error("Timeout", "f");
    // The message comes from another application and would be delivered in a live session; it is
    // the missing session that stops it, not the filter for own messages. TearDown closes once
    // more afterwards, so closePellix has to accept being called without a session.
    suiteListener.OnMessage(message.get());
    errorListener.OnMessage(&error);
    EXPECT_THAT(host().deliveries(), IsEmpty());
    EXPECT_THAT(host().lines(), IsEmpty());
}

}  // namespace
}  // namespace pellix::testing
