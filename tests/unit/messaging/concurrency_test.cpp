// Host threads and broker threads at once: sends and deliveries never overlap, every message
// arrives once, and closePellix is safe against a delivery in flight and from inside one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_log/host_text.h"
#include "messaging_fixture.h"
#include "session/pellix_interface.h"

namespace pellix::testing {
namespace {

using ::testing::ElementsAre;

// Long enough inside the callback that an unserialised Send would be seen overlapping it.
void busyInsideCallback() {
    ScriptedDispatcher::script().beginActivity();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    ScriptedDispatcher::script().endActivity();
}

std::shared_ptr<api5::SuiteMessage> numbered(int number) {
    return suiteMessage("pellix.SuiteMessage.app.hello", std::to_string(number), kTwoV1, {kSelf});
}

class ConcurrencyExchange : public MessagingTest {
protected:
    // Delivers `perThread` numbered messages from each of two driver threads, each delivery on
    // a stand-in thread, while `senders` host threads send `perThread` messages each.
    void runTraffic(int senders, int perThread) {
        std::vector<std::thread> threads;
        for (int s = 0; s < senders; ++s) {
            threads.emplace_back([this, perThread] {
                for (int i = 0; i < perThread; ++i) {
                    if (sendText(u"app.hello", u"from host", "app.two") != 0) ++failedSends;
                }
            });
        }
        for (int d = 0; d < 2; ++d) {
            threads.emplace_back([this, d, perThread] {
                for (int i = 0; i < perThread; ++i) dispatcher().deliver(*numbered(d * perThread + i));
            });
        }
        for (std::thread& thread : threads) thread.join();
    }

    // Every number from 0 to count - 1 delivered exactly once.
    void expectEachDeliveredOnce(int count) {
        std::multiset<std::string> payloads;
        for (const Delivery& delivery : host().deliveries()) payloads.insert(delivery.payload);
        ASSERT_EQ(static_cast<size_t>(count), payloads.size());
        for (int i = 0; i < count; ++i) EXPECT_EQ(1u, payloads.count(std::to_string(i))) << i;
    }

    std::atomic<int> failedSends{0};
};

TEST_F(ConcurrencyExchange, SendsAndDeliveriesNeverOverlapAndEachMessageArrivesOnce) {
    host().setHook([](const HostMessage&) { busyInsideCallback(); });
    runTraffic(4, 100);

    EXPECT_FALSE(dispatcher().overlapSeen());
    EXPECT_EQ(0, failedSends.load());
    EXPECT_EQ(400u, dispatcher().sent().size());
    expectEachDeliveredOnce(200);
}

TEST_F(ConcurrencyExchange, CallbackMaySendFromTheDeliveryThread) {
    std::atomic<int> failedReplies{0};
    host().setHook([&failedReplies](const HostMessage& message) {
        const std::u16string payload = ownText(message.payload);
        if (sendText(u"app.reply", payload, message.appId) != 0) ++failedReplies;
        busyInsideCallback();
    });
    runTraffic(2, 50);

    EXPECT_FALSE(dispatcher().overlapSeen());
    EXPECT_EQ(0, failedReplies.load());
    size_t replies = 0;
    for (const SentMessage& sent : dispatcher().sent()) {
        if (sent.type != "app.reply") continue;
        ++replies;
        EXPECT_EQ(2u, sent.destinations.size());
    }
    EXPECT_EQ(100u, replies);
    expectEachDeliveredOnce(100);
}

class ConcurrencyClose : public MessagingTest {};

TEST_F(ConcurrencyClose, CloseWaitsForTheDeliveryInProgress) {
    std::promise<void> inCallback;
    std::atomic<bool> closing{false};
    std::mutex orderMutex;
    std::vector<std::string> order;
    auto note = [&](const char* step) {
        std::lock_guard<std::mutex> guard(orderMutex);
        order.emplace_back(step);
    };
    host().setHook([&](const HostMessage&) {
        inCallback.set_value();
        while (!closing) std::this_thread::yield();
        // Gives the closer time to reach the session lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        note("callback returns");
    });

    std::thread delivery([&] { dispatcher().deliver(*numbered(1)); });
    inCallback.get_future().wait();
    std::thread closer([&] {
        closing = true;
        EXPECT_EQ(0, closePellix());
        note("closed");
    });
    delivery.join();
    closer.join();

    EXPECT_THAT(order, ElementsAre("callback returns", "closed"));
    EXPECT_EQ(1u, host().deliveries().size());
    EXPECT_EQ(0u, dispatcher().listenerCount());
    EXPECT_EQ(1, sendText(u"app.hello", u"", "app.two"));
}

TEST_F(ConcurrencyClose, CloseRacingDeliveriesIsSafe) {
    auto suite = numbered(7);
    auto error = std::make_shared<api5::ErrorMessage>("Timeout", "fault");
    for (int round = 0; round < 40; ++round) {
        ASSERT_EQ(0, initializePellix(&HostRecorder::onLog, "self", &HostRecorder::onMessage));
        std::thread first = dispatcher().deliverAsync(suite);
        std::thread second = dispatcher().deliverAsync(error);
        std::thread third = dispatcher().deliverAsync(suite);
        EXPECT_EQ(0, closePellix());
        first.join();
        second.join();
        third.join();
        EXPECT_EQ(0u, dispatcher().listenerCount());
    }
    EXPECT_LE(host().deliveries().size(), 80u);
    EXPECT_FALSE(PellixInterface::active());
}

// Host threads sending while another closes: each send answers 0 or 1, and once closePellix has
// returned no send reaches the broker, whether it began before the close or after it.
TEST_F(ConcurrencyClose, SendsRacingCloseNeverReachTheBrokerAfterIt) {
    constexpr int kSenders = 3;
    for (int round = 0; round < 20; ++round) {
        if (round > 0) {
            ASSERT_EQ(0, initializePellix(&HostRecorder::onLog, "self", &HostRecorder::onMessage));
        }
        std::atomic<int> started{0};
        std::atomic<bool> closed{false};
        std::atomic<int> otherAnswers{0};
        std::atomic<int> acceptedAfterClose{0};
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s) {
            senders.emplace_back([&] {
                ++started;
                for (int i = 0; i < 200; ++i) {
                    const bool afterClose = closed.load();
                    const int result = sendText(u"app.hello", u"", "app.two");
                    if (result != 0 && result != 1) ++otherAnswers;
                    if (afterClose && result != 1) ++acceptedAfterClose;
                }
            });
        }
        while (started < kSenders) std::this_thread::yield();
        EXPECT_EQ(0, closePellix());
        const size_t sendsAtClose = dispatcher().count("Send");
        closed = true;
        for (std::thread& sender : senders) sender.join();

        EXPECT_EQ(0, otherAnswers.load()) << "round " << round;
        EXPECT_EQ(0, acceptedAfterClose.load()) << "round " << round;
        EXPECT_EQ(sendsAtClose, dispatcher().count("Send")) << "round " << round;
        EXPECT_FALSE(PellixInterface::active());
    }
}

TEST_F(ConcurrencyClose, CloseFromInsideTheCallback) {
    std::atomic<int> closeResult{-1};
    std::atomic<int> sendAfterClose{-1};
    host().setHook([&](const HostMessage&) {
        closeResult = closePellix();
        sendAfterClose = sendText(u"app.reply", u"", "app.two");
    });

    dispatcher().deliver(*numbered(1));

    EXPECT_EQ(0, closeResult.load());
    EXPECT_EQ(1, sendAfterClose.load());
    EXPECT_FALSE(PellixInterface::active());
    EXPECT_EQ(0u, dispatcher().listenerCount());
    dispatcher().deliver(*numbered(2));
    EXPECT_EQ(1u, host().deliveries().size());
    EXPECT_EQ(0u, dispatcher().count("Send"));
}

// The listeners and the broker's attachment are the process's. A closePellix still tearing down
// while another thread's initializePellix connects must leave the new session registered and
// attached: afterwards a delivery reaches the host and a send goes out.
class ConcurrencyCloseAndInitialize : public MessagingTest {
protected:
    void SetUp() override {
        reconnect([this] { dispatcher().modelOneAttachment(true); }, &HostRecorder::onMessage);
    }

    // A delivery reaches the host once and a send goes out, through whichever session is active.
    void expectTheActiveSessionWorks(int round) {
        host().clear();
        dispatcher().clearRecords();
        dispatcher().deliver(*numbered(round));
        EXPECT_EQ(1u, host().deliveries().size()) << "round " << round;
        EXPECT_EQ(0, sendText(u"app.hello", u"", "app.two"));
        EXPECT_EQ(1u, dispatcher().sent().size()) << "round " << round;
    }
};

// The close is held up by a delivery on the old session, which has the session lock, until
// the new session has connected.
TEST_F(ConcurrencyCloseAndInitialize, ACloseThatFinishesLastLeavesTheNewSessionConnected) {
    std::promise<void> entered;
    std::promise<void> proceed;
    std::shared_future<void> mayProceed = proceed.get_future().share();
    host().setHook([&, mayProceed](const HostMessage&) {
        entered.set_value();
        mayProceed.wait();
    });
    std::thread delivery = dispatcher().deliverAsync(numbered(1));
    entered.get_future().wait();
    host().setHook({});

    std::thread closer([] { closePellix(); });
    // The old session is out of the pointer once the closer has begun; its teardown waits for
    // the delivery's lock.
    while (PellixInterface::active()) std::this_thread::yield();
    ASSERT_EQ(0, initializePellix(&HostRecorder::onLog, "self", &HostRecorder::onMessage));
    proceed.set_value();
    delivery.join();
    closer.join();

    ASSERT_TRUE(PellixInterface::active());
    EXPECT_EQ(2u, dispatcher().listenerCount());
    EXPECT_EQ(1u, dispatcher().refreshCallbackCount());
    expectTheActiveSessionWorks(2);
}

TEST_F(ConcurrencyCloseAndInitialize, CloseAndInitializeFromTwoThreadsLeaveAWorkingSession) {
    for (int round = 0; round < 100; ++round) {
        std::atomic<bool> go{false};
        std::thread closer([&] {
            while (!go) std::this_thread::yield();
            closePellix();
        });
        std::thread opener([&] {
            while (!go) std::this_thread::yield();
            initializePellix(&HostRecorder::onLog, "self", &HostRecorder::onMessage);
        });
        go = true;
        closer.join();
        opener.join();
        // When the close came last, no session is left, and nothing of it stays registered:
        // the next one connects on its own.
        if (!PellixInterface::active()) {
            EXPECT_EQ(0u, dispatcher().listenerCount()) << "round " << round;
            EXPECT_EQ(0u, dispatcher().refreshCallbackCount()) << "round " << round;
            ASSERT_EQ(0, initializePellix(&HostRecorder::onLog, "self", &HostRecorder::onMessage));
        }
        expectTheActiveSessionWorks(round);
    }
}

}  // namespace
}  // namespace pellix::testing
