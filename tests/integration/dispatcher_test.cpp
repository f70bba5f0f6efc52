// The message dispatcher on a private bus, with bare sd-bus connections as the other side.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "bus_daemon.h"
#include "bus_dispatcher.h"
#include "broker_client/broker_text.h"
#include "pellix_broker/endpoint_changes.h"
#include "pellix_broker/send_room.h"
#include "bus_names.h"
#include "raw_peer.h"
#include "wire_format.h"

namespace pellix::itest {
namespace {

using namespace tamsa::pellix::api5;

struct Received {
    std::string type;
    std::string payload;
    std::string headerAppId;
    std::string sourceAppId;
    size_t destinationCount = 0;
    std::string error;
    std::string fault;
};

class Recorder : public IPellixMessageListener {
public:
    void OnMessage(PellixMessage* message) override {
        Received r;
        r.type = brokerText(*message, &PellixMessage::GetTypeSize, &PellixMessage::GetType);
        r.headerAppId = brokerText(*message, &PellixMessage::GetAppIdSize, &PellixMessage::GetAppId);
        if (auto* suite = dynamic_cast<SuiteMessage*>(message)) {
            r.payload = bus::payloadOf(*suite);
            r.sourceAppId = bus::appIdOf(suite->GetSource());
            r.destinationCount = suite->GetDestinationCount();
        }
        if (auto* error = dynamic_cast<ErrorMessage*>(message)) {
            r.error = brokerText(*error, &ErrorMessage::GetErrorSize, &ErrorMessage::GetError);
            r.fault = brokerText(*error, &ErrorMessage::GetFaultSize, &ErrorMessage::GetFault);
        }
        if (onMessage) onMessage();
        std::lock_guard<std::mutex> guard(mutex);
        received.push_back(std::move(r));
    }
    std::vector<Received> all() {
        std::lock_guard<std::mutex> guard(mutex);
        return received;
    }
    size_t size() { return all().size(); }

    std::function<void()> onMessage;

private:
    std::mutex mutex;
    std::vector<Received> received;
};

std::atomic<int> refreshes{0};
void countRefresh() { ++refreshes; }

bool hasEndPoint(IPellixMessageDispatcher* d, const EndPoint& wanted) {
    EndPoint* list = nullptr;
    size_t count = 0;
    d->GetEndPoints(&list, &count);
    bool found = false;
    for (size_t i = 0; i < count; ++i) found = found || list[i] == wanted;
    if (count > 0) d->ReleaseEndPoints(list);
    return found;
}

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon.running());
        ::setenv("PELLIX_BUS_ADDRESS", daemon.address().c_str(), 1);
        ASSERT_EQ(IPellixMessageDispatcher::SetConfig("tester", "4.6.0"), 0);
        ASSERT_EQ(IPellixMessageDispatcher::GetInstance(&dispatcher), 0);
        ASSERT_NE(dispatcher, nullptr);
        dispatcher->AddMessageListener(&messages);
        dispatcher->AddErrorListener(&errors);
        dispatcher->AddRefreshCallback(&countRefresh, nullptr);
        refreshes = 0;
    }
    void TearDown() override {
        if (dispatcher != nullptr) {
            dispatcher->RemoveMessageListener(&messages);
            dispatcher->RemoveErrorListener(&errors);
            dispatcher->RemoveRefreshCallback(&countRefresh, nullptr);
        }
        IPellixMessageDispatcher::ReleaseInstance();
        ::unsetenv("PELLIX_BUS_ADDRESS");
    }
    void send(const char* type, const std::string& payload, std::vector<EndPoint> to = {}) {
        SuiteMessage message(type);
        message.SetPayload(payload.c_str());
        message.SetSource(dispatcher->GetOwnEndPoint());
        message.SetDestinations(to.data(), to.size());
        dispatcher->Send(&message);
    }

    BusDaemon daemon;
    IPellixMessageDispatcher* dispatcher = nullptr;
    Recorder messages;
    Recorder errors;
};

TEST_F(DispatcherTest, IsReadyAndListsItselfAsAttached) {
    EXPECT_TRUE(dispatcher->IsReady());
    EXPECT_TRUE(hasEndPoint(dispatcher, dispatcher->GetOwnEndPoint()));
    IPellixMessageDispatcher* again = nullptr;
    EXPECT_EQ(IPellixMessageDispatcher::GetInstance(&again), 1);
    EXPECT_EQ(again, dispatcher);
    EXPECT_EQ(IPellixMessageDispatcher::SetConfig("other", "1"), bus::kAlreadyAttached);
}

TEST_F(DispatcherTest, ArrivalAndDepartureUpdateTheListAndCallTheRefreshCallbacks) {
    RawPeer peer(daemon.address());
    const EndPoint endpoint = peer.attach("peer app/ü", "2.0");
    ASSERT_FALSE(endpoint.GetAddress().empty());
    ASSERT_TRUE(waitFor([&] { return hasEndPoint(dispatcher, endpoint); }));
    EXPECT_TRUE(waitFor([&] { return refreshes >= 1; }));
    const int before = refreshes;
    peer.detach();
    EXPECT_TRUE(waitFor([&] { return !hasEndPoint(dispatcher, endpoint); }));
    EXPECT_TRUE(waitFor([&] { return refreshes > before; }));
}

TEST_F(DispatcherTest, RefreshEndPointsEndsWithTheRefreshCallback) {
    dispatcher->RefreshEndPoints();
    EXPECT_TRUE(waitFor([&] { return refreshes >= 1 && !dispatcher->IsRefreshInProgress(); }));
}

TEST_F(DispatcherTest, DeliversFromAttachedPeersWithTheHeaderTheBusVouchesFor) {
    RawPeer peer(daemon.address());
    const EndPoint endpoint = peer.attach("peer", "1.0");
    ASSERT_TRUE(waitFor([&] { return hasEndPoint(dispatcher, endpoint); }));
    ASSERT_TRUE(peer.send("pellix.SuiteMessage.hello", "{\"a\":1}", {dispatcher->GetOwnEndPoint()},
                          dispatcher->GetOwnEndPoint().GetAddress()));
    ASSERT_TRUE(peer.send("pellix.SuiteMessage.all", "to everyone"));
    ASSERT_TRUE(waitFor([&] { return messages.size() == 2; }));
    const auto got = messages.all();
    EXPECT_EQ(got[0].type, "pellix.SuiteMessage.hello");
    EXPECT_EQ(got[0].payload, "{\"a\":1}");
    EXPECT_EQ(got[0].headerAppId, "peer");
    EXPECT_EQ(got[0].destinationCount, 1u);
    EXPECT_EQ(got[1].type, "pellix.SuiteMessage.all");
    EXPECT_EQ(got[1].destinationCount, 0u);
}

// Each row sends something that must not be delivered; a good message follows it, and only that
// one arrives.
struct Unwanted {
    const char* name;
    bool attached;
    std::function<void(RawPeer&, const EndPoint& own)> send;
};

// Four bytes of a body's prefix, least significant first.
std::string word(uint32_t value) {
    return {char(value & 0xFF), char((value >> 8) & 0xFF), char((value >> 16) & 0xFF), char(value >> 24)};
}

// A message signal with these bytes as its body.
void sendBody(RawPeer& peer, const std::string& body) {
    peer.sendRaw([&](sd_bus_message* m) { sd_bus_message_append_array(m, 'y', body.data(), body.size()); });
}

// A message signal with the given format, destination count and packed texts.
void sendPacked(RawPeer& peer, uint32_t format, uint32_t count, const std::string& texts) {
    sendBody(peer, word(format) + word(count) + texts);
}

// The three texts of an endpoint, each with its NUL.
std::string packedEndPoint(const EndPoint& endpoint) {
    return bus::appIdOf(endpoint) + '\0' + bus::appVersionOf(endpoint) + '\0' + endpoint.GetAddress() + '\0';
}

// Type "t", payload "p", the source's three texts and the header's app id and version, with no
// destination: seven texts.
std::string sevenTexts(const EndPoint& source) {
    return std::string("t\0p\0", 4) + packedEndPoint(source) + bus::appIdOf(source) + '\0' +
           bus::appVersionOf(source) + '\0';
}

// The row's name, in place of a dump of its bytes in test listings and failure messages.
void PrintTo(const Unwanted& row, std::ostream* out) { *out << row.name; }

class DropTest : public DispatcherTest, public ::testing::WithParamInterface<Unwanted> {};

TEST_P(DropTest, DropsWithoutHarmAndKeepsDelivering) {
    RawPeer peer(daemon.address());
    if (GetParam().attached) {
        const EndPoint endpoint = peer.attach("peer", "1.0");
        ASSERT_TRUE(waitFor([&] { return hasEndPoint(dispatcher, endpoint); }));
    }
    const EndPoint own = dispatcher->GetOwnEndPoint();
    GetParam().send(peer, own);
    RawPeer good(daemon.address());
    const EndPoint goodEndpoint = good.attach("good", "1.0");
    ASSERT_TRUE(waitFor([&] { return hasEndPoint(dispatcher, goodEndpoint); }));
    good.send("pellix.SuiteMessage.after", "ok");
    ASSERT_TRUE(waitFor([&] { return messages.size() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto got = messages.all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, "pellix.SuiteMessage.after");
}

INSTANTIATE_TEST_SUITE_P(
    Unwanted, DropTest,
    ::testing::Values(
        Unwanted{"FromAConnectionWithoutEndpoint", false,
                 [](RawPeer& p, const EndPoint&) { p.send("pellix.SuiteMessage.x", "spoof"); }},
        Unwanted{"ForeignSignature", true,
                 [](RawPeer& p, const EndPoint&) {
                     p.sendRaw([](sd_bus_message* m) { sd_bus_message_append(m, "si", "junk", 7); });
                 }},
        Unwanted{"EmptyBody", true, [](RawPeer& p, const EndPoint&) { p.sendRaw([](sd_bus_message*) {}); }},
        Unwanted{"EarlierTypedBody", true,
                 [](RawPeer& p, const EndPoint&) {
                     p.sendRaw([](sd_bus_message* m) {
                         sd_bus_message_append(m, "uss(sss)a(sss)ss", 1u, "t", "p", "a", "v", "x", 0,
                                               "a", "v");
                     });
                 }},
        Unwanted{"ShorterThanItsPrefix", true, [](RawPeer& p, const EndPoint&) { sendBody(p, word(bus::kWireFormat)); }},
        Unwanted{"UnknownFormatVersion", true,
                 [](RawPeer& p, const EndPoint&) { sendPacked(p, 99, 0, sevenTexts(p.endpoint())); }},
        Unwanted{"TooFewTexts", true,
                 [](RawPeer& p, const EndPoint&) { sendPacked(p, bus::kWireFormat, 0, sevenTexts(p.endpoint()).substr(0, 8)); }},
        Unwanted{"TextsBeyondTheLast", true,
                 [](RawPeer& p, const EndPoint&) {
                     sendPacked(p, bus::kWireFormat, 0, sevenTexts(p.endpoint()) + std::string("more", 5));
                 }},
        Unwanted{"LastTextWithoutNul", true,
                 [](RawPeer& p, const EndPoint&) {
                     const std::string texts = sevenTexts(p.endpoint());
                     sendPacked(p, bus::kWireFormat, 0, texts.substr(0, texts.size() - 1));
                 }},
        Unwanted{"MoreDestinationsThanTexts", true,
                 [](RawPeer& p, const EndPoint&) { sendPacked(p, bus::kWireFormat, 1, sevenTexts(p.endpoint())); }},
        Unwanted{"HugeDestinationCount", true,
                 [](RawPeer& p, const EndPoint&) { sendPacked(p, bus::kWireFormat, 0xFFFFFFFFu, sevenTexts(p.endpoint())); }},
        Unwanted{"NotUtf8", true,
                 [](RawPeer& p, const EndPoint&) {
                     sendPacked(p, bus::kWireFormat, 0, std::string("t\0p\xC3(\0a\0v\0x\0a\0v\0", 16));
                 }},
        Unwanted{"AddressedToOthersOnly", true,
                 [](RawPeer& p, const EndPoint&) {
                     p.send("pellix.SuiteMessage.x", "not yours", {EndPoint("someone", "1", "nowhere")});
                 }},
        Unwanted{"MoreDestinationsThanTheLimit", true,
                 [](RawPeer& p, const EndPoint& own) {
                     std::vector<EndPoint> many(bus::kMaxDestinations + 1, EndPoint("x", "1", "x"));
                     many.front() = own;
                     p.send("pellix.SuiteMessage.x", "too many", many, own.GetAddress());
                 }},
        Unwanted{"ASourceThatIsNotAttached", true,
                 [](RawPeer& p, const EndPoint&) {
                     sendPacked(p, bus::kWireFormat, 0,
                                sevenTexts(EndPoint("Ghost.App", "1.0", "com.tamsa.Pellix5.Endpoint.AGhost")));
                 }},
        Unwanted{"AfterAnOwnerChangeThatTheDaemonDidNotAnnounce", false,
                 [](RawPeer& p, const EndPoint& own) {
                     // Sent to the receiver alone, as the daemon would announce that the peer
                     // took an endpoint name: the peer still is no endpoint.
                     const std::string name =
                         bus::endpointName({"peer", "1.0", p.uniqueName(), bus::newEndpointToken()});
                     const std::string unique = p.uniqueName();
                     p.sendSignal(
                         "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                         [&](sd_bus_message* m) { sd_bus_message_append(m, "sss", name.c_str(), "", unique.c_str()); },
                         own.GetAddress());
                     sendPacked(p, bus::kWireFormat, 0, sevenTexts(EndPoint("peer", "1.0", name)));
                 }},
        Unwanted{"AnAttachedSourceThatIsNotTheSenderToANamedApplication", true,
                 [](RawPeer& p, const EndPoint& own) {
                     // The receiver's own endpoint is attached, but the sender is someone else,
                     // and no forward goes to an application other than the service.
                     SuiteMessage message("t");
                     message.SetSource(own);
                     const std::vector<EndPoint> to{own};
                     p.sendRaw([&](sd_bus_message* m) { bus::appendSuiteMessage(m, message, to, "peer", "1.0"); });
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// Another connection may send NameOwnerChanged to ours alone: it neither removes an endpoint nor
// adds one. The attacker attaches last; the daemon announces that after the forged signals.
TEST_F(DispatcherTest, OwnerChangesThatTheDaemonDidNotAnnounceChangeNothing) {
    RawPeer peer(daemon.address());
    const EndPoint endpoint = peer.attach("peer", "1.0");
    ASSERT_TRUE(waitFor([&] { return hasEndPoint(dispatcher, endpoint); }));
    RawPeer attacker(daemon.address());
    const std::string ghost = bus::endpointName({"ghost", "1.0", peer.uniqueName(), bus::newEndpointToken()});
    const struct {
        std::string name, before, after;
    } forged[] = {{endpoint.GetAddress(), peer.uniqueName(), ""}, {ghost, "", peer.uniqueName()}};
    for (const auto& f : forged)
        ASSERT_TRUE(attacker.sendSignal(
            "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
            [&](sd_bus_message* m) { sd_bus_message_append(m, "sss", f.name.c_str(), f.before.c_str(), f.after.c_str()); },
            dispatcher->GetOwnEndPoint().GetAddress()));
    const EndPoint attackerEndpoint = attacker.attach("attacker", "1.0");
    ASSERT_TRUE(waitFor([&] { return hasEndPoint(dispatcher, attackerEndpoint); }));
    EXPECT_TRUE(hasEndPoint(dispatcher, endpoint));
    EXPECT_FALSE(hasEndPoint(dispatcher, EndPoint("ghost", "1.0", ghost)));
}

// The rows above fail for what they break: the same texts, well packed, arrive.
TEST_F(DispatcherTest, DeliversAHandPackedBody) {
    RawPeer peer(daemon.address());
    const EndPoint endpoint = peer.attach("peer", "1.0");
    ASSERT_TRUE(waitFor([&] { return hasEndPoint(dispatcher, endpoint); }));
    sendPacked(peer, bus::kWireFormat, 0, sevenTexts(endpoint));
    ASSERT_TRUE(waitFor([&] { return messages.size() == 1; }));
    const auto got = messages.all();
    EXPECT_EQ(got[0].type, "t");
    EXPECT_EQ(got[0].payload, "p");
    EXPECT_EQ(got[0].sourceAppId, "peer");
    EXPECT_EQ(got[0].headerAppId, "peer");
}

// The limit itself is delivered: only a body past it is malformed.
TEST_F(DispatcherTest, DeliversABodyWithAsManyDestinationsAsTheLimitAllows) {
    RawPeer peer(daemon.address());
    const EndPoint endpoint = peer.attach("peer", "1.0");
    ASSERT_TRUE(waitFor([&] { return hasEndPoint(dispatcher, endpoint); }));
    std::vector<EndPoint> most(bus::kMaxDestinations, EndPoint("x", "1", "x"));
    most.back() = dispatcher->GetOwnEndPoint();
    ASSERT_TRUE(peer.send("pellix.SuiteMessage.most", "p", most, dispatcher->GetOwnEndPoint().GetAddress()));
    ASSERT_TRUE(waitFor([&] { return messages.size() == 1; }));
    EXPECT_EQ(messages.all()[0].destinationCount, bus::kMaxDestinations);
}

TEST_F(DispatcherTest, SendsUnicastToTheDestinationAndBroadcastToAll) {
    RawPeer peer(daemon.address());
    const EndPoint endpoint = peer.attach("peer", "1.0");
    ASSERT_TRUE(waitFor([&] { return hasEndPoint(dispatcher, endpoint); }));
    send("pellix.SuiteMessage.one", "to you", {endpoint});
    send("pellix.SuiteMessage.all", "to all");
    const auto& got = peer.receive(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, "pellix.SuiteMessage.one");
    EXPECT_EQ(got[0].busDestination, peer.uniqueName());
    EXPECT_EQ(got[0].sourceAppId, "tester");
    EXPECT_EQ(got[0].destinationAppIds, std::vector<std::string>{"peer"});
    EXPECT_EQ(got[1].busDestination, "");
    // Its own broadcast comes back from the daemon and is dropped on arrival: the peer's answer,
    // sent after the broadcast reached everyone, is all that is delivered.
    peer.send("pellix.SuiteMessage.answer", "seen");
    ASSERT_TRUE(waitFor([&] { return messages.size() >= 1; }));
    const auto delivered = messages.all();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].type, "pellix.SuiteMessage.answer");
}

// Plain ASCII, UTF-8 beyond it and an empty payload each reach the peer byte for byte; a
// payload that is not UTF-8 is refused, not sent.
TEST_F(DispatcherTest, TextsArriveAsSentAndInvalidUtf8IsRefused) {
    RawPeer peer(daemon.address());
    const EndPoint endpoint = peer.attach("peer", "1.0");
    ASSERT_TRUE(waitFor([&] { return hasEndPoint(dispatcher, endpoint); }));
    const std::vector<std::string> payloads = {"plain ~ ascii\x7F", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC", ""};
    for (const std::string& payload : payloads) send("pellix.SuiteMessage.text", payload, {endpoint});
    send("pellix.SuiteMessage.bad", "x\xC3(", {endpoint});
    const auto& got = peer.receive(payloads.size());
    ASSERT_EQ(got.size(), payloads.size());
    for (size_t i = 0; i < payloads.size(); ++i) EXPECT_EQ(got[i].payload, payloads[i]);
    ASSERT_TRUE(waitFor([&] { return errors.size() == 1; }));
    EXPECT_EQ(errors.all()[0].error, "BusRefused");
    EXPECT_TRUE(peer.receive(payloads.size() + 1, std::chrono::milliseconds(200)).size() == payloads.size());
}

TEST_F(DispatcherTest, RefusedSendsReachTheErrorListener) {
    RawPeer peer(daemon.address());
    const EndPoint endpoint = peer.attach("peer", "1.0");
    ASSERT_TRUE(waitFor([&] { return hasEndPoint(dispatcher, endpoint); }));
    send("pellix.SuiteMessage.big", std::string(bus::kMaxPayloadBytes + 1, 'x'), {endpoint});
    send("pellix.SuiteMessage.lost", "x", {EndPoint("gone", "1.0", "com.tamsa.Pellix5.Endpoint.Agone.V1_2e0.U1_2e999")});
    send("pellix.SuiteMessage.crowd", "x", std::vector<EndPoint>(bus::kMaxDestinations + 1, endpoint));
    ASSERT_TRUE(waitFor([&] { return errors.size() == 3; }));
    const auto got = errors.all();
    EXPECT_EQ(got[0].type, ErrorMessage::TYPE);
    EXPECT_EQ(got[0].error, "PayloadTooLarge");
    EXPECT_NE(got[0].fault.find("pellix.SuiteMessage.big"), std::string::npos);
    EXPECT_EQ(got[1].error, "EndPointGone");
    EXPECT_NE(got[1].fault.find("gone"), std::string::npos);
    EXPECT_EQ(got[2].error, "TooManyDestinations");
    EXPECT_NE(got[2].fault.find("pellix.SuiteMessage.crowd"), std::string::npos);
    EXPECT_TRUE(peer.receive(1, std::chrono::milliseconds(200)).empty());
}

TEST_F(DispatcherTest, ReleaseFromInsideAListenerNeitherJoinsItselfNorHangs) {
    RawPeer peer(daemon.address());
    const EndPoint endpoint = peer.attach("peer", "1.0");
    ASSERT_TRUE(waitFor([&] { return hasEndPoint(dispatcher, endpoint); }));
    std::atomic<bool> released{false};
    messages.onMessage = [&] {
        IPellixMessageDispatcher::ReleaseInstance();
        released = true;
    };
    peer.send("pellix.SuiteMessage.close", "now");
    // Until the listener has returned it still uses this fixture.
    ASSERT_TRUE(waitFor([&] { return released.load() && messages.size() == 1; }));
    dispatcher = nullptr;
    IPellixMessageDispatcher* next = nullptr;
    EXPECT_EQ(IPellixMessageDispatcher::GetInstance(&next), 0);
    EXPECT_NE(next, nullptr);
}

TEST_F(DispatcherTest, ReleaseDoesNotWaitForAListenerBlockedOnTheCallersLock) {
    RawPeer peer(daemon.address());
    const EndPoint endpoint = peer.attach("peer", "1.0");
    ASSERT_TRUE(waitFor([&] { return hasEndPoint(dispatcher, endpoint); }));
    std::mutex sessionLock;
    std::atomic<bool> inListener{false};
    messages.onMessage = [&] {
        inListener = true;
        std::lock_guard<std::mutex> guard(sessionLock);
    };
    std::unique_lock<std::mutex> held(sessionLock);
    peer.send("pellix.SuiteMessage.block", "x");
    ASSERT_TRUE(waitFor([&] { return inListener.load(); }));
    IPellixMessageDispatcher::ReleaseInstance();  // would deadlock if it waited for the listener
    dispatcher = nullptr;
    held.unlock();
    EXPECT_TRUE(waitFor([&] { return messages.size() == 1; }));
}

// A host keeps the dispatcher pointer and calls it without any lock of ours, as the wrapper's
// sendMessage does, while another thread closes and opens the session again.
TEST_F(DispatcherTest, CallsRacingAReleaseFinishSafelyAndTheDispatcherIsReused) {
    RawPeer peer(daemon.address());
    const EndPoint target = peer.attach("peer", "1.0");
    ASSERT_TRUE(waitFor([&] { return hasEndPoint(dispatcher, target); }));
    IPellixMessageDispatcher* const shared = dispatcher;
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::vector<std::thread> hosts;
    for (int i = 0; i < 3; ++i) {
        hosts.emplace_back([&] {
            while (!stop) {
                SuiteMessage message("pellix.SuiteMessage.race");
                message.SetSource(shared->GetOwnEndPoint());
                EndPoint* list = nullptr;
                size_t count = 0;
                shared->GetEndPoints(&list, &count);
                if (count > 0) shared->ReleaseEndPoints(list);
                message.SetDestinations(&target, 1);
                shared->Send(&message);
                ++calls;
            }
        });
    }
    for (int cycle = 0; cycle < 20; ++cycle) {
        const long before = calls;
        ASSERT_TRUE(waitFor([&] { return calls > before + 10; }));
        IPellixMessageDispatcher::ReleaseInstance();
        EXPECT_FALSE(shared->IsReady());
        EXPECT_EQ(shared->GetOwnEndPoint(), EndPoint());
        EndPoint* list = nullptr;
        size_t count = 1;
        shared->GetEndPoints(&list, &count);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(list, nullptr);
        ASSERT_EQ(IPellixMessageDispatcher::GetInstance(&dispatcher), 0);
        ASSERT_EQ(dispatcher, shared);  // one object for every attachment
        ASSERT_TRUE(waitFor([&] { return hasEndPoint(dispatcher, target); }));
    }
    stop = true;
    for (std::thread& host : hosts) host.join();
}

TEST_F(DispatcherTest, ADetachedDispatcherSendsNothingAndCallsNoListener) {
    RawPeer peer(daemon.address());
    const EndPoint target = peer.attach("peer", "1.0");
    ASSERT_TRUE(waitFor([&] { return hasEndPoint(dispatcher, target); }));
    IPellixMessageDispatcher* const kept = dispatcher;
    IPellixMessageDispatcher::ReleaseInstance();
    dispatcher = nullptr;
    kept->AddMessageListener(&messages);
    kept->AddErrorListener(&errors);
    SuiteMessage message("pellix.SuiteMessage.late");
    message.SetDestinations(&target, 1);
    kept->Send(&message);
    SuiteMessage broadcast("pellix.SuiteMessage.late");
    kept->Send(&broadcast);
    kept->RefreshEndPoints();
    EXPECT_FALSE(kept->IsRefreshInProgress());
    EXPECT_TRUE(peer.receive(1, std::chrono::milliseconds(200)).empty());
    EXPECT_EQ(messages.size(), 0u);
    EXPECT_EQ(errors.size(), 0u);
}

TEST_F(DispatcherTest, SurvivesTheBusGoingAwayAndAttachesToTheNextOne) {
    daemon.kill();
    EXPECT_TRUE(waitFor([&] { return !dispatcher->IsReady(); }));
    send("pellix.SuiteMessage.void", "x");
    ASSERT_TRUE(waitFor([&] { return errors.size() == 1; }));
    EXPECT_EQ(errors.all()[0].error, "BusRefused");

    BusDaemon next;
    ASSERT_TRUE(next.running());
    ::setenv("PELLIX_BUS_ADDRESS", next.address().c_str(), 1);
    dispatcher->RemoveMessageListener(&messages);
    dispatcher->RemoveErrorListener(&errors);
    IPellixMessageDispatcher::ReleaseInstance();
    ASSERT_EQ(IPellixMessageDispatcher::GetInstance(&dispatcher), 0);
    EXPECT_TRUE(dispatcher->IsReady());
}

// A listener that blocks until the test lets it go, so that a release finds a delivery running.
class BlockedListener : public IPellixMessageListener {
public:
    void OnMessage(PellixMessage*) override {
        entered = true;
        std::lock_guard<std::mutex> wait(gate);
    }
    std::mutex gate;
    std::atomic<bool> entered{false};
};

// One byte through a pipe, each way between the test and its child.
void signalPeer(int fd) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
}
bool awaitPeer(int fd) {
    char byte = 0;
    return ::read(fd, &byte, 1) == 1;
}

// A host process that sends `count` broadcasts while the daemon is stopped, releases while its
// thread is inside the delivery of a peer's broadcast, and exits as soon as the release
// returns. Its exit code says how far it came.
int sendBroadcastsAndExit(const std::string& address, int count, int toTest, int fromTest) {
    ::setenv("PELLIX_BUS_ADDRESS", address.c_str(), 1);
    IPellixMessageDispatcher* d = nullptr;
    if (IPellixMessageDispatcher::SetConfig("flood", "1.0") != 0) return 10;
    if (IPellixMessageDispatcher::GetInstance(&d) != 0) return 11;
    // Never freed nor let go: the bus thread stays inside it until the process exits, as a
    // host's listener outlives its dispatcher.
    auto* listener = new BlockedListener;
    listener->gate.lock();
    d->AddMessageListener(listener);
    const auto broadcast = [&](const std::string& payload) {
        SuiteMessage message("pellix.SuiteMessage.flood");
        message.SetPayload(payload.c_str());
        message.SetSource(d->GetOwnEndPoint());
        d->Send(&message);
    };
    signalPeer(toTest);  // the test's peer broadcasts now
    while (!listener->entered) std::this_thread::yield();
    signalPeer(toTest);  // the test stops the daemon now
    if (!awaitPeer(fromTest)) return 12;
    for (int i = 0; i < count; ++i) broadcast(std::to_string(i));
    signalPeer(toTest);  // and lets it go on
    IPellixMessageDispatcher::ReleaseInstance();
    return 0;
}

TEST(DispatcherBroadcasts, EveryBroadcastSentBeforeTheReleaseReachesEveryReceiver) {
    BusDaemon daemon;
    ASSERT_TRUE(daemon.running());
    constexpr int kBroadcasts = 20000;
    std::vector<std::unique_ptr<RawPeer>> receivers;
    for (int i = 0; i < 3; ++i) receivers.push_back(std::make_unique<RawPeer>(daemon.address()));
    // The first receiver is an attached application too: its broadcast holds the sender's
    // bus thread in a delivery.
    ASSERT_FALSE(receivers[0]->attach("starter", "1.0").GetAddress().empty());
    int toTest[2], fromTest[2];
    ASSERT_EQ(::pipe(toTest), 0);
    ASSERT_EQ(::pipe(fromTest), 0);
    const pid_t sender = ::fork();
    ASSERT_GE(sender, 0);
    if (sender == 0) ::_exit(sendBroadcastsAndExit(daemon.address(), kBroadcasts, toTest[1], fromTest[0]));
    ::close(toTest[1]);
    ::close(fromTest[0]);
    if (awaitPeer(toTest[0]) && receivers[0]->send("pellix.SuiteMessage.first", "first") &&
        awaitPeer(toTest[0])) {
        daemon.pause();
        signalPeer(fromTest[1]);
        awaitPeer(toTest[0]);
        daemon.resume();
    }
    ::close(toTest[0]);
    ::close(fromTest[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(sender, &status, 0), sender);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    for (auto& receiver : receivers) {
        const auto& got = receiver->receive(kBroadcasts + 1, std::chrono::seconds(30));
        ASSERT_EQ(got.size(), size_t(kBroadcasts + 1));
        for (int i = 0; i < kBroadcasts; ++i) ASSERT_EQ(got[i + 1].payload, std::to_string(i));
    }
}

TEST(DispatcherWithoutBus, GetInstanceFailsWithACodeOtherThanZeroAndOne) {
    TempFolder folder;
    const std::string addresses[] = {"unix:path=" + folder.path() + "/none", "tcp:host=127.0.0.1,port=1"};
    for (const std::string& address : addresses) {
        ::setenv("PELLIX_BUS_ADDRESS", address.c_str(), 1);
        ASSERT_EQ(IPellixMessageDispatcher::SetConfig("tester", "4.6.0"), 0);
        IPellixMessageDispatcher* d = nullptr;
        const int result = IPellixMessageDispatcher::GetInstance(&d);
        EXPECT_EQ(result, bus::kNoBus) << address;
        EXPECT_EQ(d, nullptr);
    }
    ::unsetenv("PELLIX_BUS_ADDRESS");
}

// Releases the dispatcher and forgets the bus address at the end of a test, however it ends, so
// that a failed test leaves nothing attached for the next one.
struct ReleasedAtEnd {
    ~ReleasedAtEnd() {
        IPellixMessageDispatcher::ReleaseInstance();
        ::unsetenv("PELLIX_BUS_ADDRESS");
    }
};

// Attached as the service. A body may claim a source other than its sender where a forward
// makes it: an attached application's endpoint on a message to the service or to everyone; the
// default endpoint and an "INVALID" one to anyone. The header still names the real sender.
TEST(ServiceDispatcher, TakesAClaimedSourceOnlyWhereAForwardCanHaveMadeIt) {
    BusDaemon daemon;
    ASSERT_TRUE(daemon.running());
    Recorder messages;
    const ReleasedAtEnd release;
    ::setenv("PELLIX_BUS_ADDRESS", daemon.address().c_str(), 1);
    ASSERT_EQ(IPellixMessageDispatcher::SetConfig("OSKR", "1.0"), 0);
    IPellixMessageDispatcher* d = nullptr;
    ASSERT_EQ(IPellixMessageDispatcher::GetInstance(&d), 0);
    d->AddMessageListener(&messages);
    RawPeer trusted(daemon.address());
    RawPeer forwarder(daemon.address());
    const EndPoint trustedEndpoint = trusted.attach("Trusted.App", "2.0");
    const EndPoint forwarderEndpoint = forwarder.attach("Forwarder", "1.0");
    ASSERT_TRUE(waitFor([&] { return hasEndPoint(d, trustedEndpoint) && hasEndPoint(d, forwarderEndpoint); }));
    const EndPoint own = d->GetOwnEndPoint();
    const EndPoint ghost("Ghost.App", "1.0", "com.tamsa.Pellix5.Endpoint.AGhost_2eApp.V1_2e0.U1_2e9.R00");
    const EndPoint invalid("INVALID", "0", "nowhere");
    const struct {
        const char* type;
        EndPoint source;
        std::vector<EndPoint> destinations;
        const char* sourceAppId;  // as delivered; null: refused
    } rows[] = {
        {"forwarded", trustedEndpoint, {own}, "Trusted.App"},
        {"broadcastInAnotherName", trustedEndpoint, {}, "Trusted.App"},
        {"ghost", ghost, {own}, nullptr},
        {"ghostToEveryone", ghost, {}, nullptr},
        {"alsoToOthers", trustedEndpoint, {own, forwarderEndpoint}, nullptr},
        {"ownName", forwarderEndpoint, {own, forwarderEndpoint}, "Forwarder"},
        {"defaultSourceAlsoToOthers", EndPoint(), {own, forwarderEndpoint}, ""},
        {"invalidSourceAlsoToOthers", invalid, {own, forwarderEndpoint}, "INVALID"},
    };
    size_t delivered = 0;
    for (const auto& row : rows) {
        SuiteMessage message(row.type);
        message.SetSource(row.source);
        message.SetDestinations(row.destinations.data(), row.destinations.size());
        ASSERT_TRUE(forwarder.sendRaw([&](sd_bus_message* m) {
            bus::appendSuiteMessage(m, message, row.destinations, "Forwarder", "1.0");
        }));
        if (row.sourceAppId != nullptr) ++delivered;
    }
    // The last row is delivered: everything refused before it has been read by then.
    ASSERT_TRUE(waitFor([&] { return messages.size() >= delivered; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::string> expected;
    for (const auto& row : rows)
        if (row.sourceAppId != nullptr) expected.push_back(std::string(row.type) + " from " + row.sourceAppId);
    std::vector<std::string> got;
    for (const Received& r : messages.all()) {
        got.push_back(r.type + " from " + r.sourceAppId);
        EXPECT_EQ(r.headerAppId, "Forwarder") << r.type;
    }
    EXPECT_EQ(got, expected);
    d->RemoveMessageListener(&messages);
}

// Unique names are handed out in order: a peer that takes the names the next connections would
// have had must not keep an application from attaching.
TEST(DispatcherAttach, NamesThatAnotherConnectionTookFirstDoNotKeepAnApplicationFromAttaching) {
    BusDaemon daemon;
    ASSERT_TRUE(daemon.running());
    RawPeer squatter(daemon.address());
    const std::string unique = squatter.uniqueName();  // ":1.N"
    const size_t dot = unique.find('.');
    ASSERT_NE(dot, std::string::npos);
    const long next = std::stol(unique.substr(dot + 1)) + 1;
    const std::string head = unique.substr(1, dot - 1);
    const std::string spelled = std::string(bus::kEndpointPrefix) + ".A" + bus::escapeElement("tester") +
                                ".V" + bus::escapeElement("4.6.0") + ".U" + head + "_2e";
    for (long n = next; n < next + 200; ++n) {
        ASSERT_TRUE(squatter.takeName(spelled + std::to_string(n)));
        const std::string withToken = bus::endpointName({"tester", "4.6.0", ":" + head + "." + std::to_string(n), "0"});
        ASSERT_TRUE(squatter.takeName(withToken));
    }
    const ReleasedAtEnd release;
    ::setenv("PELLIX_BUS_ADDRESS", daemon.address().c_str(), 1);
    ASSERT_EQ(IPellixMessageDispatcher::SetConfig("tester", "4.6.0"), 0);
    IPellixMessageDispatcher* d = nullptr;
    EXPECT_EQ(IPellixMessageDispatcher::GetInstance(&d), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(hasEndPoint(d, d->GetOwnEndPoint()));
}

// Names taken before the attach: one that spells another attached connection, and one that
// spells a connection not on the bus, are not endpoints; the connection's own name is.
TEST(DispatcherAttach, NamesListedAtAttachCountOnlyWhereTheConnectionTheySpellOwnsThem) {
    BusDaemon daemon;
    ASSERT_TRUE(daemon.running());
    RawPeer peer(daemon.address());
    const EndPoint real = peer.attach("peer", "1.0");
    RawPeer squatter(daemon.address());
    const std::string fake = bus::endpointName({"fake", "1.0", peer.uniqueName(), bus::newEndpointToken()});
    const std::string stale = bus::endpointName({"stale", "1.0", ":1.99999", bus::newEndpointToken()});
    ASSERT_TRUE(squatter.takeName(fake));
    ASSERT_TRUE(squatter.takeName(stale));
    const ReleasedAtEnd release;
    ::setenv("PELLIX_BUS_ADDRESS", daemon.address().c_str(), 1);
    ASSERT_EQ(IPellixMessageDispatcher::SetConfig("tester", "4.6.0"), 0);
    IPellixMessageDispatcher* d = nullptr;
    ASSERT_EQ(IPellixMessageDispatcher::GetInstance(&d), 0);
    ASSERT_TRUE(d->IsReady());
    EXPECT_TRUE(hasEndPoint(d, real));
    EXPECT_TRUE(hasEndPoint(d, d->GetOwnEndPoint()));
    EXPECT_FALSE(hasEndPoint(d, EndPoint("fake", "1.0", fake)));
    EXPECT_FALSE(hasEndPoint(d, EndPoint("stale", "1.0", stale)));
}

// The introspection tools of the desktop find the broker's object, its interface and signal.
TEST_F(DispatcherTest, IntrospectionShowsTheObjectItsInterfaceAndItsSignal) {
    RawPeer peer(daemon.address());
    const std::string name = dispatcher->GetOwnEndPoint().GetAddress();
    EXPECT_NE(peer.introspect(name, "/").find("<node name=\"com\""), std::string::npos);
    const std::string xml = peer.introspect(name, bus::kObjectPath);
    EXPECT_NE(xml.find(std::string("<interface name=\"") + bus::kInterface + "\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<signal name=\"Message\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("type=\"ay\""), std::string::npos) << xml;

    const auto run = [](const std::string& command) {
        std::string out;
        if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
            ::pclose(pipe);
        }
        return out;
    };
    const std::string busctl = run("busctl --address='" + daemon.address() + "' introspect " + name + " " +
                                   bus::kObjectPath);
    EXPECT_NE(busctl.find(bus::kInterface), std::string::npos) << busctl;
    EXPECT_NE(busctl.find(".Message"), std::string::npos) << busctl;
    EXPECT_NE(busctl.find("signal"), std::string::npos) << busctl;
    const std::string gdbus = run("gdbus introspect --address '" + daemon.address() + "' --dest " + name +
                                  " --object-path " + bus::kObjectPath);
    EXPECT_NE(gdbus.find(std::string("interface ") + bus::kInterface), std::string::npos) << gdbus;
    EXPECT_NE(gdbus.find("Message("), std::string::npos) << gdbus;
}

// With the daemon stopped, what one attachment queues is bounded: the send past the limit waits
// and then fails with an error, nothing sent before it is lost, and once the daemon reads again
// the queue has room.
TEST_F(DispatcherTest, ASendPastTheQueueLimitWaitsThenFailsAndTheQueueEmptiesAgain) {
    RawPeer peer(daemon.address());
    const EndPoint endpoint = peer.attach("peer", "1.0");
    ASSERT_TRUE(waitFor([&] { return hasEndPoint(dispatcher, endpoint); }));
    constexpr size_t kPayload = 256u << 10;
    constexpr size_t kMostAttempts = 2 * bus::kMaxQueuedBytes / kPayload + 64;
    const std::string filler(kPayload - 8, 'x');
    daemon.pause();
    size_t attempts = 0;
    while (attempts < kMostAttempts && errors.size() == 0) {
        char index[9];
        std::snprintf(index, sizeof index, "%08zu", attempts);
        send("pellix.SuiteMessage.flood", index + filler, {endpoint});
        ++attempts;
    }
    daemon.resume();
    // The loop stops once the listener has seen a failure, which may come after the next send
    // has begun and failed as well. A send to an endpoint that is not attached fails at once,
    // and errors arrive in the order they were raised: once its error is in, every failure of
    // the loop has been counted.
    const EndPoint absent("absent", "1.0", "com.tamsa.Pellix5.Endpoint.Aabsent.V1_2e0.U1_2e999.R0");
    send("pellix.SuiteMessage.marker", "", {absent});
    ASSERT_TRUE(waitFor([&] {
        const auto all = errors.all();
        return !all.empty() && all.back().error == "EndPointGone";
    }));
    auto failures = errors.all();
    failures.pop_back();
    ASSERT_FALSE(failures.empty());
    for (const Received& failure : failures) EXPECT_EQ(failure.error, bus::kQueueFullError) << failure.fault;
    // Only the last sends failed: the queue was full and stayed so while the daemon slept. It
    // counts each signal's header as well, so a little less than the limit is payload.
    const size_t sent = attempts - failures.size();
    EXPECT_GE(sent * kPayload, bus::kMaxQueuedBytes * 9 / 10);
    // The socket holds the rest: sd-bus asks for an 8 MiB buffer, which the kernel doubles.
    EXPECT_LE(sent * kPayload, bus::kMaxQueuedBytes + (32u << 20));
    const auto& got = peer.receive(sent, std::chrono::seconds(60));
    ASSERT_EQ(got.size(), sent);
    for (size_t i = 0; i < sent; ++i) ASSERT_EQ(std::stoul(got[i].payload.substr(0, 8)), i);

    send("pellix.SuiteMessage.after", "room again", {endpoint});
    const auto& all = peer.receive(sent + 1, std::chrono::seconds(30));
    ASSERT_EQ(all.size(), sent + 1);
    EXPECT_EQ(all.back().payload, "room again");  // the failed ones never went out
    EXPECT_EQ(errors.size(), failures.size() + 1);
}

// Flow control, the sender's side: towards a peer that grants, at most kMaxInFlightBytes go
// without credit. A send past it waits and then fails as a full queue does; the peer's grant
// makes room again, and a peer that leaves takes what it owed with it.
TEST_F(DispatcherTest, SendsTowardsAPeerStopAtItsCreditUntilItGrantsOrLeaves) {
    RawPeer peer(daemon.address());
    const EndPoint endpoint = peer.attach("peer", "1.0");
    ASSERT_TRUE(waitFor([&] { return hasEndPoint(dispatcher, endpoint); }));
    const std::string own = dispatcher->GetOwnEndPoint().GetAddress();
    // The peer says that it grants; its message after that shows that the word has arrived.
    ASSERT_TRUE(peer.grant(own, 0));
    ASSERT_TRUE(peer.send("pellix.SuiteMessage.hello", "x", {}, own));
    ASSERT_TRUE(waitFor([&] { return messages.size() == 1; }));

    // Bodies a little under 64 KiB: 64 of them fit into the credit, the 65th does not.
    const std::string payload((64u << 10) - 512, 'c');
    const size_t fit = bus::kMaxInFlightBytes / (64u << 10);
    const auto sendWaiting = [&](const std::vector<EndPoint>& to) {
        PellixMessage5AwaitSendRoom(payload.size(), to.data(), to.size());
        send("pellix.SuiteMessage.credit", payload, to);
    };
    for (size_t i = 0; i <= fit; ++i) sendWaiting({endpoint});
    ASSERT_TRUE(waitFor([&] { return errors.size() == 1; }));
    EXPECT_EQ(errors.all()[0].error, bus::kQueueFullError);
    EXPECT_NE(errors.all()[0].fault.find("pellix.SuiteMessage.credit"), std::string::npos);
    EXPECT_EQ(peer.receive(fit, std::chrono::seconds(30)).size(), fit);
    EXPECT_EQ(peer.receive(fit + 1, std::chrono::milliseconds(200)).size(), fit);  // the last one never went

    // Granted back, the next one goes at once.
    ASSERT_TRUE(peer.grant(own, fit * payload.size() * 2));
    ASSERT_TRUE(peer.send("pellix.SuiteMessage.granted", "x", {}, own));
    ASSERT_TRUE(waitFor([&] { return messages.size() == 2; }));
    sendWaiting({endpoint});
    EXPECT_EQ(peer.receive(fit + 1, std::chrono::seconds(30)).size(), fit + 1);

    // Filled again, a broadcast waits for the peer, which leaves: the broadcast goes.
    for (size_t i = 1; i < fit; ++i) sendWaiting({endpoint});
    ASSERT_EQ(peer.receive(2 * fit, std::chrono::seconds(30)).size(), 2 * fit);
    std::thread broadcaster([&] { sendWaiting({}); });
    peer.detach();
    broadcaster.join();
    ASSERT_TRUE(waitFor([&] { return !hasEndPoint(dispatcher, endpoint); }));
    EXPECT_EQ(errors.size(), 1u);
}

// Flow control, the receiver's side: the first body from a sender is answered with a grant of
// 0 at once; then credit comes back in grants of kCreditGrantBytes as the bodies are delivered.
TEST_F(DispatcherTest, GrantsASenderCreditForWhatItDelivered) {
    RawPeer peer(daemon.address());
    const EndPoint endpoint = peer.attach("peer", "1.0");
    ASSERT_TRUE(waitFor([&] { return hasEndPoint(dispatcher, endpoint); }));
    constexpr size_t kMessages = 40;
    const std::string payload(32u << 10, 'g');
    for (size_t i = 0; i < kMessages; ++i) ASSERT_TRUE(peer.send("pellix.SuiteMessage.grant", payload));
    ASSERT_TRUE(waitFor([&] { return messages.size() == kMessages; }));
    const size_t sent = kMessages * payload.size();  // the payloads alone: each body holds a little more
    const auto granted = [&] {
        uint64_t total = 0;
        for (const uint64_t bytes : peer.grants()) total += bytes;
        return total;
    };
    ASSERT_TRUE(waitFor([&] {
        peer.receive(SIZE_MAX, std::chrono::milliseconds(20));  // reads what comes meanwhile
        return granted() + bus::kCreditGrantBytes >= sent;
    }));
    ASSERT_FALSE(peer.grants().empty());
    EXPECT_EQ(peer.grants().front(), 0u);
    for (size_t i = 1; i < peer.grants().size(); ++i) EXPECT_GE(peer.grants()[i], bus::kCreditGrantBytes);
    EXPECT_LE(granted(), sent + kMessages * 1024);
}

// A body above the limit is refused as it arrives, with one error, and delivery goes on.
TEST_F(DispatcherTest, ABodyAboveTheLimitIsRefusedOnArrivalWithOneError) {
    RawPeer peer(daemon.address());
    const EndPoint endpoint = peer.attach("peer", "1.0");
    ASSERT_TRUE(waitFor([&] { return hasEndPoint(dispatcher, endpoint); }));
    const std::string huge(bus::kMaxBodyBytes + 1, 'h');
    ASSERT_TRUE(peer.sendRaw([&](sd_bus_message* m) { sd_bus_message_append_array(m, 'y', huge.data(), huge.size()); }));
    ASSERT_TRUE(peer.send("pellix.SuiteMessage.after", "ok"));
    ASSERT_TRUE(waitFor([&] { return messages.size() == 1; }));
    EXPECT_EQ(messages.all()[0].type, "pellix.SuiteMessage.after");
    const auto refused = errors.all();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].error, "PayloadTooLarge");
    EXPECT_NE(refused[0].fault.find("peer 1.0"), std::string::npos) << refused[0].fault;
    EXPECT_NE(refused[0].fault.find(std::to_string(huge.size())), std::string::npos) << refused[0].fault;
}

// When no broker is found, the reason says what was tried; after an attach it is empty.
TEST(DispatcherWithoutBus, TheLastErrorSaysWhatWasTriedAndWhyItFailed) {
    TempFolder folder;
    const std::string missing = "unix:path=" + folder.path() + "/none";
    const struct {
        const char* variable;  // null: no address at all
        std::string address;
        std::vector<std::string> says;
    } cases[] = {
        {"PELLIX_BUS_ADDRESS", missing, {missing, "No such file or directory"}},
        {"PELLIX_BUS_ADDRESS", "garbage", {"\"garbage\"", "refused"}},
        {"PELLIX_BUS_ADDRESS", "unix:nonsense=1", {"\"unix:nonsense=1\"", "failed: "}},
        {"PELLIX_BUS_ADDRESS", "tcp:host=127.0.0.1,port=1", {"tcp:host=127.0.0.1,port=1", "refused", "unix:"}},
        {"DBUS_SESSION_BUS_ADDRESS", missing, {missing, "No such file or directory"}},
        {nullptr, "", {"no bus address", "PELLIX_BUS_ADDRESS", "XDG_RUNTIME_DIR"}},
    };
    const char* const variables[] = {"PELLIX_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* v : variables)
        if (const char* value = std::getenv(v)) saved.emplace_back(v, value);
    for (const auto& c : cases) {
        for (const char* v : variables) ::unsetenv(v);
        if (c.variable != nullptr) ::setenv(c.variable, c.address.c_str(), 1);
        ASSERT_EQ(IPellixMessageDispatcher::SetConfig("tester", "4.6.0"), 0);
        IPellixMessageDispatcher* d = nullptr;
        EXPECT_EQ(IPellixMessageDispatcher::GetInstance(&d), bus::kNoBus) << c.address;
        const size_t size = IPellixMessageDispatcher::GetLastErrorSize();
        std::string reason(size, '\0');
        ASSERT_TRUE(IPellixMessageDispatcher::GetLastError(reason.data(), size));
        reason.resize(size - 1);
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
        for (const std::string& part : c.says) EXPECT_NE(reason.find(part), std::string::npos) << reason;
        char cut[4];
        EXPECT_FALSE(IPellixMessageDispatcher::GetLastError(cut, sizeof cut));
        EXPECT_EQ(std::string(cut), reason.substr(0, 3));
    }
    for (const char* v : variables) ::unsetenv(v);
    for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);

    BusDaemon daemon;
    ASSERT_TRUE(daemon.running());
    const ReleasedAtEnd release;
    ::setenv("PELLIX_BUS_ADDRESS", daemon.address().c_str(), 1);
    IPellixMessageDispatcher* d = nullptr;
    ASSERT_EQ(IPellixMessageDispatcher::GetInstance(&d), 0);
    EXPECT_EQ(IPellixMessageDispatcher::GetLastErrorSize(), 1u);
    char empty[8] = "x";
    EXPECT_TRUE(IPellixMessageDispatcher::GetLastError(empty, sizeof empty));
    EXPECT_STREQ(empty, "");
}

// Arrivals and departures that come together are one piece of news.
TEST_F(DispatcherTest, ABurstOfOwnerChangesGivesOneRefreshCallback) {
    RawPeer peer(daemon.address());
    ASSERT_TRUE(peer.churn(20));
    ASSERT_TRUE(waitFor([&] { return refreshes >= 1; }));
    // Long enough for any second report of the same burst.
    std::this_thread::sleep_for(std::chrono::microseconds(bus::kRefreshLatestUsec + bus::kRefreshQuietUsec));
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(hasEndPoint(dispatcher, dispatcher->GetOwnEndPoint()));
}

// Readers between two changes share one list, so a send copies none; a change makes a new one
// and leaves a list still held as it was.
TEST_F(DispatcherTest, EndPointListsAreSharedUntilTheListChangesAndStayValidWhileHeld) {
    EndPoint* first = nullptr;
    size_t firstCount = 0;
    dispatcher->GetEndPoints(&first, &firstCount);
    ASSERT_EQ(firstCount, 1u);
    EndPoint* again = nullptr;
    size_t againCount = 0;
    dispatcher->GetEndPoints(&again, &againCount);
    EXPECT_EQ(again, first);
    dispatcher->ReleaseEndPoints(again);

    RawPeer peer(daemon.address());
    const EndPoint endpoint = peer.attach("peer", "1.0");
    ASSERT_TRUE(waitFor([&] { return hasEndPoint(dispatcher, endpoint); }));
    EndPoint* later = nullptr;
    size_t laterCount = 0;
    dispatcher->GetEndPoints(&later, &laterCount);
    EXPECT_NE(later, first);
    EXPECT_EQ(laterCount, 2u);
    EXPECT_EQ(first[0], dispatcher->GetOwnEndPoint());
    dispatcher->ReleaseEndPoints(later);
    dispatcher->ReleaseEndPoints(first);
}

// A caller keeps what it read of the list until the change count moves: so it must move with
// every change of what GetEndPoints answers, an arrival, a departure, a release and an attach.
TEST_F(DispatcherTest, TheChangeCountMovesWithEveryChangeOfTheList) {
    ASSERT_NE(PellixMessage5EndPointChanges, nullptr);
    const uint64_t attached = PellixMessage5EndPointChanges();
    RawPeer peer(daemon.address());
    const EndPoint endpoint = peer.attach("peer", "1.0");
    ASSERT_TRUE(waitFor([&] { return hasEndPoint(dispatcher, endpoint); }));
    const uint64_t arrived = PellixMessage5EndPointChanges();
    EXPECT_GT(arrived, attached);
    peer.detach();
    ASSERT_TRUE(waitFor([&] { return !hasEndPoint(dispatcher, endpoint); }));
    const uint64_t departed = PellixMessage5EndPointChanges();
    EXPECT_GT(departed, arrived);
    IPellixMessageDispatcher::ReleaseInstance();
    const uint64_t released = PellixMessage5EndPointChanges();
    EXPECT_GT(released, departed);
    ASSERT_EQ(IPellixMessageDispatcher::SetConfig("tester", "4.6.0"), 0);
    ASSERT_EQ(IPellixMessageDispatcher::GetInstance(&dispatcher), 0);
    EXPECT_GT(PellixMessage5EndPointChanges(), released);
    EXPECT_TRUE(hasEndPoint(dispatcher, dispatcher->GetOwnEndPoint()));
}

// A unix socket that takes connections and never says a word.
class SilentSocket {
public:
    SilentSocket() {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = folder_.path() + "/silent";
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || ::listen(fd_, 8) < 0)
            return;
        address_ = "unix:path=" + path;
    }
    ~SilentSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    const std::string& address() const { return address_; }

private:
    TempFolder folder_;
    int fd_ = -1;
    std::string address_;
};

// A bus that does not answer does not hold GetInstance: the dispatcher comes back not ready,
// refuses sends with a word, and is released at once.
TEST(DispatcherSilentBus, GetInstanceComesBackNotReadyAndTheReleaseDoesNotWait) {
    SilentSocket silent;
    ASSERT_FALSE(silent.address().empty());
    const ReleasedAtEnd release;
    ::setenv("PELLIX_BUS_ADDRESS", silent.address().c_str(), 1);
    ASSERT_EQ(IPellixMessageDispatcher::SetConfig("tester", "4.6.0"), 0);
    IPellixMessageDispatcher* d = nullptr;
    ASSERT_EQ(IPellixMessageDispatcher::GetInstance(&d), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->IsReady());
    EXPECT_TRUE(d->GetOwnEndPoint().GetAddress().empty());
    EndPoint* list = nullptr;
    size_t count = 1;
    d->GetEndPoints(&list, &count);
    EXPECT_EQ(count, 0u);
    IPellixMessageDispatcher::ReleaseInstance();
}

// A daemon that was stopped while we attached: the attach ends once it answers again, with
// the list and one refresh callback, and what was sent meanwhile was refused with a word.
TEST(DispatcherFrozenBus, TheAttachEndsOnceTheDaemonAnswersAgain) {
    BusDaemon daemon;
    ASSERT_TRUE(daemon.running());
    RawPeer peer(daemon.address());
    const EndPoint peerEndpoint = peer.attach("peer", "1.0");
    const ReleasedAtEnd release;
    ::setenv("PELLIX_BUS_ADDRESS", daemon.address().c_str(), 1);
    ASSERT_EQ(IPellixMessageDispatcher::SetConfig("tester", "4.6.0"), 0);
    daemon.pause();
    IPellixMessageDispatcher* d = nullptr;
    const int result = IPellixMessageDispatcher::GetInstance(&d);
    ASSERT_EQ(result, 0);
    ASSERT_NE(d, nullptr);
    Recorder errors;
    d->AddErrorListener(&errors);
    d->AddRefreshCallback(&countRefresh, nullptr);
    refreshes = 0;
    EXPECT_FALSE(d->IsReady());
    SuiteMessage message("early");
    d->Send(&message);
    daemon.resume();
    ASSERT_TRUE(waitFor([&] { return d->IsReady(); }, std::chrono::seconds(15)));
    EXPECT_TRUE(waitFor([&] { return refreshes >= 1; }));
    EXPECT_TRUE(hasEndPoint(d, d->GetOwnEndPoint()));
    EXPECT_TRUE(hasEndPoint(d, peerEndpoint));
    ASSERT_TRUE(waitFor([&] { return errors.size() >= 1; }));
    EXPECT_EQ(errors.all().front().error, "BusRefused");
    EXPECT_NE(errors.all().front().fault.find("not attached"), std::string::npos) << errors.all().front().fault;
    d->RemoveErrorListener(&errors);
    d->RemoveRefreshCallback(&countRefresh, nullptr);
}

}  // namespace
}  // namespace pellix::itest
