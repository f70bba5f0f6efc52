// The message dispatcher on a private bus, with bare sd-bus connections as the other side.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "bus_daemon.h"
#include "bus_dispatcher.h"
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

std::string text(size_t size, const std::function<void(char*, size_t)>& get) {
    std::string buffer(size, '\0');
    if (size > 0) get(buffer.data(), size);
    return buffer.c_str();
}

class Recorder : public IPellixMessageListener {
public:
    void OnMessage(PellixMessage* message) override {
        Received r;
        r.type = text(message->GetTypeSize(), [&](char* b, size_t n) { message->GetType(b, n); });
        r.headerAppId = text(message->GetAppIdSize(), [&](char* b, size_t n) { message->GetAppId(b, n); });
        if (auto* suite = dynamic_cast<SuiteMessage*>(message)) {
            r.payload = bus::payloadOf(*suite);
            r.sourceAppId = bus::appIdOf(suite->GetSource());
            r.destinationCount = suite->GetDestinationCount();
        }
        if (auto* error = dynamic_cast<ErrorMessage*>(message)) {
            r.error = text(error->GetErrorSize(), [&](char* b, size_t n) { error->GetError(b, n); });
            r.fault = text(error->GetFaultSize(), [&](char* b, size_t n) { error->GetFault(b, n); });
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

// Type, payload, source app id, version and address, header app id and version: no destination.
const std::string kSevenTexts("t\0p\0a\0v\0x\0a\0v\0", 14);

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
                 [](RawPeer& p, const EndPoint&) { sendPacked(p, 99, 0, kSevenTexts); }},
        Unwanted{"TooFewTexts", true,
                 [](RawPeer& p, const EndPoint&) { sendPacked(p, bus::kWireFormat, 0, kSevenTexts.substr(0, 8)); }},
        Unwanted{"TextsBeyondTheLast", true,
                 [](RawPeer& p, const EndPoint&) {
                     sendPacked(p, bus::kWireFormat, 0, kSevenTexts + std::string("more", 5));
                 }},
        Unwanted{"LastTextWithoutNul", true,
                 [](RawPeer& p, const EndPoint&) {
                     sendPacked(p, bus::kWireFormat, 0, kSevenTexts.substr(0, kSevenTexts.size() - 1));
                 }},
        Unwanted{"MoreDestinationsThanTexts", true,
                 [](RawPeer& p, const EndPoint&) { sendPacked(p, bus::kWireFormat, 1, kSevenTexts); }},
        Unwanted{"HugeDestinationCount", true,
                 [](RawPeer& p, const EndPoint&) { sendPacked(p, bus::kWireFormat, 0xFFFFFFFFu, kSevenTexts); }},
        Unwanted{"NotUtf8", true,
                 [](RawPeer& p, const EndPoint&) {
                     sendPacked(p, bus::kWireFormat, 0, std::string("t\0p\xC3(\0a\0v\0x\0a\0v\0", 16));
                 }},
        Unwanted{"AddressedToOthersOnly", true,
                 [](RawPeer& p, const EndPoint&) {
                     p.send("pellix.SuiteMessage.x", "not yours", {EndPoint("someone", "1", "nowhere")});
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// The rows above fail for what they break: the same texts, well packed, arrive.
TEST_F(DispatcherTest, DeliversAHandPackedBody) {
    RawPeer peer(daemon.address());
    const EndPoint endpoint = peer.attach("peer", "1.0");
    ASSERT_TRUE(waitFor([&] { return hasEndPoint(dispatcher, endpoint); }));
    sendPacked(peer, bus::kWireFormat, 0, kSevenTexts);
    ASSERT_TRUE(waitFor([&] { return messages.size() == 1; }));
    const auto got = messages.all();
    EXPECT_EQ(got[0].type, "t");
    EXPECT_EQ(got[0].payload, "p");
    EXPECT_EQ(got[0].sourceAppId, "a");
    EXPECT_EQ(got[0].headerAppId, "peer");  // the bus's word on the sender, not the body's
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
    // Its own broadcast comes back too: the wrapper drops it by its source.
    ASSERT_TRUE(waitFor([&] { return messages.size() == 1; }));
    EXPECT_EQ(messages.all()[0].sourceAppId, "tester");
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
    ASSERT_TRUE(waitFor([&] { return errors.size() == 2; }));
    const auto got = errors.all();
    EXPECT_EQ(got[0].type, ErrorMessage::TYPE);
    EXPECT_EQ(got[0].error, "PayloadTooLarge");
    EXPECT_NE(got[0].fault.find("pellix.SuiteMessage.big"), std::string::npos);
    EXPECT_EQ(got[1].error, "EndPointGone");
    EXPECT_NE(got[1].fault.find("gone"), std::string::npos);
    EXPECT_TRUE(peer.receive(1, std::chrono::milliseconds(200)).empty());
}

TEST_F(DispatcherTest, ReleaseFromInsideAListenerNeitherJoinsItselfNorHangs) {
    std::atomic<bool> released{false};
    messages.onMessage = [&] {
        IPellixMessageDispatcher::ReleaseInstance();
        released = true;
    };
    send("pellix.SuiteMessage.close", "now");
    // Until the listener has returned it still uses this fixture.
    ASSERT_TRUE(waitFor([&] { return released.load() && messages.size() == 1; }));
    dispatcher = nullptr;
    IPellixMessageDispatcher* next = nullptr;
    EXPECT_EQ(IPellixMessageDispatcher::GetInstance(&next), 0);
    EXPECT_NE(next, nullptr);
}

TEST_F(DispatcherTest, ReleaseDoesNotWaitForAListenerBlockedOnTheCallersLock) {
    std::mutex sessionLock;
    std::atomic<bool> inListener{false};
    messages.onMessage = [&] {
        inListener = true;
        std::lock_guard<std::mutex> guard(sessionLock);
    };
    std::unique_lock<std::mutex> held(sessionLock);
    send("pellix.SuiteMessage.block", "x");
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
// thread is inside a delivery of its own first broadcast, and exits as soon as the release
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
    broadcast("first");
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
    int toTest[2], fromTest[2];
    ASSERT_EQ(::pipe(toTest), 0);
    ASSERT_EQ(::pipe(fromTest), 0);
    const pid_t sender = ::fork();
    ASSERT_GE(sender, 0);
    if (sender == 0) ::_exit(sendBroadcastsAndExit(daemon.address(), kBroadcasts, toTest[1], fromTest[0]));
    ::close(toTest[1]);
    ::close(fromTest[0]);
    if (awaitPeer(toTest[0])) {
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

}  // namespace
}  // namespace pellix::itest
