// The wrapper's session over our bus library on a private bus: a closePellix that finishes
// after another thread's initializePellix has connected leaves the new session attached.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include "bus_daemon.h"
#include "pellix/pellix_wrapper.h"
#include "raw_peer.h"
#include "session/pellix_interface.h"
#include "util/string_utils.h"

namespace pellix::itest {
namespace {

int PELLIX_CALL quiet(int, const PellixChar*, const PellixChar*, const PellixChar*, const PellixChar*,
                      const PellixChar*, ...) {
    return 0;
}

// The payloads the host received, and a hook run inside the callback.
struct Host {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> payloads;
    std::function<void()> hook;

    bool waitFor(const std::string& payload) {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(20), [&] {
            return std::find(payloads.begin(), payloads.end(), payload) != payloads.end();
        });
    }
};

Host& host() {
    static Host* const instance = new Host();
    return *instance;
}

int PELLIX_CALL onMessage(HostMessage* message) {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(host().mutex);
        host().payloads.push_back(StringUtils::AsUtf8(reinterpret_cast<const char16_t*>(message->payload)));
        hook = host().hook;
    }
    host().changed.notify_all();
    if (hook) hook();
    return 0;
}

int initialize() { return initializePellix(&quiet, "session.app", &onMessage); }

// Counts the refresh callback's line; says nothing.
std::atomic<int> refreshLines{0};
int PELLIX_CALL countRefreshLines(int, const PellixChar*, const PellixChar*, const PellixChar*, const PellixChar*,
                                  const PellixChar* format, ...) {
    if (format != nullptr &&
        std::u16string_view(reinterpret_cast<const char16_t*>(format)) == u"Received RefreshEndPoints callback:")
        ++refreshLines;
    return 0;
}

int sendTo(const char* appId, const std::string& type, const std::string& payload) {
    const std::u16string wideType = StringUtils::AsNative(type);
    const std::u16string widePayload = StringUtils::AsNative(payload);
    HostMessage message{reinterpret_cast<const PellixChar*>(wideType.c_str()),
                        reinterpret_cast<const PellixChar*>(widePayload.c_str()), appId, "", false};
    return sendMessage(&message);
}

class SessionBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon.running());
        ::setenv("PELLIX_BUS_ADDRESS", daemon.address().c_str(), 1);
        ASSERT_TRUE(peer.connected());
        peer.attach("peer.app", "1.0");
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> guard(host().mutex);
            host().hook = {};
        }
        closePellix();
        ::unsetenv("PELLIX_BUS_ADDRESS");
    }

    // A broadcast from the peer reaches the host, and a message to the peer goes out.
    void expectTheSessionReceivesAndSends(const std::string& tag) {
        ASSERT_TRUE(peer.send("pellix.SuiteMessage.app.ping", tag));
        EXPECT_TRUE(host().waitFor(tag)) << tag;
        const std::u16string type = u"pellix.SuiteMessage.app.pong";
        const std::u16string payload = StringUtils::AsNative(tag);
        HostMessage reply{reinterpret_cast<const PellixChar*>(type.c_str()),
                          reinterpret_cast<const PellixChar*>(payload.c_str()), "peer.app", "", false};
        ASSERT_EQ(0, sendMessage(&reply));
        // The peer keeps what it received, its own broadcasts included: wait for one more at a time.
        bool pong = false;
        for (size_t count = 1; count <= 4 && !pong; ++count) {
            for (const RawMessage& message : peer.receive(count, std::chrono::seconds(10)))
                pong = pong || (message.type == "pellix.SuiteMessage.app.pong" && message.payload == tag);
        }
        EXPECT_TRUE(pong) << tag;
    }

    // Whether the message with `payload` reached the peer as a broadcast; nullopt when it did
    // not arrive.
    std::optional<bool> arrivedAsBroadcast(const std::string& payload) {
        for (size_t count = 1; count <= 16; ++count) {
            for (const RawMessage& message : peer.receive(count, std::chrono::seconds(5)))
                if (message.payload == payload) return message.busDestination.empty();
        }
        return std::nullopt;
    }

    BusDaemon daemon;
    RawPeer peer{daemon.address()};
};

TEST_F(SessionBusTest, ACloseThatFinishesAfterAnInitializeLeavesTheNewSessionAttached) {
    ASSERT_EQ(0, initialize());
    // A delivery on the first session holds its lock, and so holds up its close, until the
    // second session has connected.
    std::promise<void> entered;
    std::promise<void> proceed;
    std::shared_future<void> mayProceed = proceed.get_future().share();
    std::once_flag once;
    {
        std::lock_guard<std::mutex> guard(host().mutex);
        host().hook = [&, mayProceed] {
            std::call_once(once, [&] {
                entered.set_value();
                mayProceed.wait();
            });
        };
    }
    ASSERT_TRUE(peer.send("pellix.SuiteMessage.app.ping", "held"));
    ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(std::chrono::seconds(20)));

    std::thread closer([] { closePellix(); });
    while (PellixInterface::active()) std::this_thread::yield();
    ASSERT_EQ(0, initialize());
    proceed.set_value();
    closer.join();

    expectTheSessionReceivesAndSends("after");
}

TEST_F(SessionBusTest, CloseAndInitializeFromTwoThreadsLeaveAWorkingSession) {
    ASSERT_EQ(0, initialize());
    for (int round = 0; round < 20; ++round) {
        std::thread closer([] { closePellix(); });
        std::thread opener([] { initialize(); });
        closer.join();
        opener.join();
        if (!PellixInterface::active()) {
            ASSERT_EQ(0, initialize());
        }
    }
    expectTheSessionReceivesAndSends("rounds");
}

// A burst of arrivals and departures is one refresh, one callback and one line; a message sent
// before it is reported still goes to everyone while the broadcast mode holds, and one sent
// after it goes to its destination alone.
TEST_F(SessionBusTest, ABurstIsOneRefreshAndTheBroadcastModeHoldsUntilItIsReported) {
    ASSERT_EQ(0, initializePellix(&countRefreshLines, "session.app", &onMessage));
    ASSERT_EQ(0, sendTo("peer.app", "pellix.SuiteMessage.app.note", "addressed"));
    EXPECT_EQ(arrivedAsBroadcast("addressed"), false);

    ASSERT_EQ(0, sendTo("peer.app", "pellix.SuiteMessage.SetPellixBroadcastMode", ""));
    const int before = refreshLines;
    RawPeer churner(daemon.address());
    ASSERT_TRUE(churner.churn(20));
    ASSERT_EQ(0, sendTo("peer.app", "pellix.SuiteMessage.app.note", "meanwhile"));
    const bool reportedBeforeTheSendEnded = refreshLines != before;
    ASSERT_TRUE(waitFor([&] { return refreshLines > before; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // past any second report
    EXPECT_EQ(refreshLines - before, 1);
    // The line comes before the mode is cleared: without it, the send saw the mode set.
    if (!reportedBeforeTheSendEnded) {
        EXPECT_EQ(arrivedAsBroadcast("meanwhile"), true);
    }
    ASSERT_EQ(0, sendTo("peer.app", "pellix.SuiteMessage.app.note", "reported"));
    EXPECT_EQ(arrivedAsBroadcast("reported"), false);
}

// A daemon that does not answer while the host starts: initializePellix takes the not-ready
// path instead of waiting for it, and the session leaves the broadcast mode once the attach
// has ended.
TEST_F(SessionBusTest, AFrozenBusDoesNotHoldTheStartAndTheSessionRecoversOnceItAnswers) {
    daemon.pause();
    const int before = refreshLines;
    std::atomic<bool> resumed{false};
    std::thread thaw([&] {
        // Frozen for longer than the session waits for readiness.
        std::this_thread::sleep_for(std::chrono::seconds(8));
        daemon.resume();
        resumed = true;
    });
    const int result = initializePellix(&countRefreshLines, "session.app", &onMessage);
    const bool returnedWhileFrozen = !resumed;
    thaw.join();
    ASSERT_EQ(0, result);
    EXPECT_TRUE(returnedWhileFrozen);
    ASSERT_TRUE(waitFor([&] { return refreshLines > before; }, std::chrono::seconds(20)));
    ASSERT_EQ(0, sendTo("peer.app", "pellix.SuiteMessage.app.note", "thawed"));
    EXPECT_EQ(arrivedAsBroadcast("thawed"), false);
}

}  // namespace
}  // namespace pellix::itest
