// Who receives a forward to the service, and with which sender, on a private bus: this process
// is the sending host, pellix-host processes through libPellixWrapper.so receive. What a message
// sent while a refresh that a peer asked for runs becomes, and which id a session attaches as.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bus_daemon.h"
#include "host_process.h"
#include "pellix/pellix_wrapper.h"
#include "raw_peer.h"
#include "session/pellix_interface.h"
#include "util/string_utils.h"
#include "util/wide_format.h"
#include "wire_format.h"

namespace pellix::itest {
namespace {

using tamsa::pellix::api5::EndPoint;
using tamsa::pellix::api5::SuiteMessage;

// What this process's host received, as pellix-host prints it, and the texts it logged.
struct Host {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> messages;
    std::vector<std::string> logged;
    std::function<void(const std::string& type)> hook;

    bool waitFor(const std::function<bool()>& condition) {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(20), condition);
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex);
        messages.clear();
        logged.clear();
        hook = {};
    }
};

Host& host() {
    static Host* const instance = new Host();
    return *instance;
}

std::string utf8(const PellixChar* text) {
    return text != nullptr ? StringUtils::AsUtf8(reinterpret_cast<const char16_t*>(text)) : "";
}

int PELLIX_CALL onLog(int, const PellixChar*, const PellixChar*, const PellixChar*, const PellixChar*,
                      const PellixChar* format, ...) {
    va_list values;
    va_start(values, format);
    const std::u16string text = formatWide(format, values);
    va_end(values);
    {
        std::lock_guard<std::mutex> guard(host().mutex);
        host().logged.push_back(StringUtils::AsUtf8(text));
    }
    host().changed.notify_all();
    return 0;
}

int PELLIX_CALL onMessage(HostMessage* m) {
    const std::string type = utf8(m->type);
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> guard(host().mutex);
        host().messages.push_back("message type=" + type + " sender=" + m->appId + " version=" + m->appVersion +
                                  " broadcast=" + (m->broadcast ? "yes" : "no") + " payload=" + utf8(m->payload));
        hook = host().hook;
    }
    host().changed.notify_all();
    if (hook) hook(type);
    return 0;
}

int sendText(const std::u16string& type, const std::u16string& payload, const char* appId) {
    HostMessage message{reinterpret_cast<const PellixChar*>(type.c_str()),
                        reinterpret_cast<const PellixChar*>(payload.c_str()), appId, "", false};
    return sendMessage(&message);
}

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon.running());
        environment = HostProcess::privateEnvironment(daemon.address(), folder.path());
        ::setenv("PELLIX_BUS_ADDRESS", daemon.address().c_str(), 1);
        host().clear();
    }
    void TearDown() override {
        closePellix();
        host().clear();
        ::unsetenv("PELLIX_BUS_ADDRESS");
    }
    // A pellix-host that listens for `count` messages, returned once it is attached.
    std::unique_ptr<HostProcess> listener(const std::string& app, size_t count) {
        auto process = std::make_unique<HostProcess>(
            std::vector<std::string>{PELLIX_HOST_TOOL, "--log-stderr", "--app", app, "--count",
                                     std::to_string(count), "--timeout", "20", "listen"},
            environment, folder.path() + "/host.log");
        EXPECT_NE(process->waitForLine("listening as " + app), "") << app;
        return process;
    }
    bool logged(const std::string& text) {
        std::lock_guard<std::mutex> guard(host().mutex);
        return std::find(host().logged.begin(), host().logged.end(), text) != host().logged.end();
    }

    BusDaemon daemon;
    TempFolder folder;
    HostProcess::Environment environment;
};

// One forward case, or a body whose source is "INVALID". Each receiver's column is the sender
// it is told, or null when it receives nothing.
struct PathRow {
    const char* name;
    bool serviceAttached;
    bool namedAttached;  // Gamma, the application the forward names
    bool broadcastMode;
    bool invalidSource;  // a peer sends a body with an "INVALID" source in place of the forward
    const char* service;
    const char* named;
    const char* bystander;
    const char* sendingHost;  // this process
};

void PrintTo(const PathRow& row, std::ostream* out) { *out << row.name; }

constexpr const char* kFromGamma = "sender=Gamma version=4.6.0 broadcast=yes";
constexpr const char* kFromNobody = "sender= version= broadcast=yes";
constexpr const char* kFromPeer = "sender=Raw.Sender version=9.9 broadcast=yes";

class ForwardPaths : public PathsTest, public ::testing::WithParamInterface<PathRow> {};

TEST_P(ForwardPaths, ReachTheReceiversWithTheSenderTheyAreTold) {
    const PathRow& row = GetParam();
    // Attached first, so that every host's first look at the bus lists it.
    RawPeer peer(daemon.address());
    peer.attach("Raw.Sender", "9.9");
    // Each listener stops at the closing broadcast, which follows the row's message.
    struct Receiver {
        const char* app;
        const char* expected;
        std::unique_ptr<HostProcess> process;
    };
    std::vector<Receiver> receivers;
    if (row.serviceAttached) receivers.push_back({"OSKR", row.service, nullptr});
    if (row.namedAttached) receivers.push_back({"Gamma", row.named, nullptr});
    receivers.push_back({"Bystander", row.bystander, nullptr});
    for (Receiver& r : receivers) r.process = listener(r.app, r.expected != nullptr ? 2 : 1);

    // Attached after the listeners: no refresh report is due to end broadcast mode early.
    ASSERT_EQ(0, initializePellix(&onLog, "Sender", &onMessage));
    if (row.broadcastMode) {
        ASSERT_EQ(0, sendText(u"pellix.SuiteMessage.SetPellixBroadcastMode", u"", "Alpha"));
    }
    std::string closing;
    if (row.invalidSource) {
        SuiteMessage message("pellix.SuiteMessage.fwd");
        message.SetPayload(row.name);
        message.SetSource(EndPoint("INVALID", "0", "nowhere"));
        // The body's header claims someone else; the bus puts the real sender there.
        ASSERT_TRUE(peer.sendRaw([&](sd_bus_message* m) { bus::appendSuiteMessage(m, message, {}, "Liar", "0.0"); }));
        ASSERT_TRUE(peer.send("pellix.SuiteMessage.end", "end"));
        closing = "message type=pellix.SuiteMessage.end sender=Raw.Sender version=9.9 broadcast=yes payload=end";
    } else {
        ASSERT_EQ(0, sendText(u"ForwardMessageToService+pellix.SuiteMessage.fwd", StringUtils::AsNative(row.name), "Gamma"));
        ASSERT_EQ(0, sendText(u"pellix.SuiteMessage.end", u"end", "broadcast"));
        closing = "message type=pellix.SuiteMessage.end sender=Sender version=4.6.0 broadcast=yes payload=end";
    }
    const auto received = [&](const char* told) {
        return "message type=pellix.SuiteMessage.fwd " + std::string(told) + " payload=" + row.name;
    };

    for (Receiver& r : receivers) {
        EXPECT_EQ(r.process->wait(std::chrono::seconds(30)), 0) << r.app;
        std::vector<std::string> expected;
        if (r.expected != nullptr) expected.push_back(received(r.expected));
        expected.push_back(closing);
        EXPECT_EQ(r.process->linesWith("message "), expected) << r.app;
    }
    // This host's own closing broadcast does not come back; the listeners have all seen theirs.
    if (row.sendingHost != nullptr) {
        EXPECT_TRUE(host().waitFor([&] { return !host().messages.empty(); }));
    }
    std::vector<std::string> own;
    {
        std::lock_guard<std::mutex> guard(host().mutex);
        for (const std::string& m : host().messages)
            if (m.find("type=pellix.SuiteMessage.fwd ") != std::string::npos) own.push_back(m);
    }
    EXPECT_EQ(own, row.sendingHost != nullptr ? std::vector<std::string>{received(row.sendingHost)}
                                              : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForwardPaths,
    ::testing::Values(
        // To the service alone, in the name of the named application, which does not get it.
        PathRow{"NamedApplicationAttached", true, true, false, false, "sender=Gamma version=4.6.0 broadcast=no",
                nullptr, nullptr, nullptr},
        // In no one's name: the default endpoint as its source.
        PathRow{"NamedApplicationNotAttached", true, false, false, false, "sender= version= broadcast=no", nullptr,
                nullptr, nullptr},
        // To everyone in the named application's name; that one takes it for its own and drops it.
        PathRow{"BroadcastMode", true, true, true, false, kFromGamma, nullptr, kFromGamma, kFromGamma},
        // "Could not get OSKR endpoint, broadcasting!": to everyone, still in the named one's name.
        PathRow{"ServiceNotAttached", false, true, false, false, nullptr, nullptr, kFromGamma, kFromGamma},
        PathRow{"ServiceAndNamedApplicationNotAttached", false, false, false, false, nullptr, nullptr, kFromNobody,
                kFromNobody},
        // Every host is told the sender from the header, which the bus fills in.
        PathRow{"InvalidSource", true, true, false, true, kFromPeer, kFromPeer, kFromPeer, kFromPeer}),
    [](const auto& info) { return std::string(info.param.name); });

// A peer asks for a refresh: until the dispatcher reports it finished, a message to one
// application goes to everyone; afterwards to that application again. The host sends from its
// callback, on the thread that would deliver the report, so the refresh is still pending then.
TEST_F(PathsTest, AMessageSentWhileARequestedRefreshIsPendingReachesEveryone) {
    RawPeer alpha(daemon.address());
    RawPeer beta(daemon.address());
    RawPeer asker(daemon.address());
    alpha.attach("Alpha", "1.0");
    beta.attach("Beta", "1.0");
    asker.attach("Asker", "1.0");
    ASSERT_EQ(0, initializePellix(&onLog, "Sender", &onMessage));
    {
        std::lock_guard<std::mutex> guard(host().mutex);
        host().hook = [](const std::string& type) {
            if (type == "pellix.SuiteMessage.mirt.RefreshEndpoints")
                sendText(u"pellix.SuiteMessage.during", u"x", "Alpha");
        };
    }
    ASSERT_TRUE(asker.send("pellix.SuiteMessage.mirt.RefreshEndpoints", ""));
    ASSERT_TRUE(host().waitFor([&] {
        return std::find(host().logged.begin(), host().logged.end(), "Received RefreshEndPoints callback:") !=
               host().logged.end();
    }));
    // The report is logged just before the mode ends.
    ASSERT_TRUE(waitFor([] { return !PellixInterface::active()->isBroadcastMode(); }));
    ASSERT_EQ(0, sendText(u"pellix.SuiteMessage.after", u"x", "Alpha"));
    ASSERT_EQ(0, sendText(u"pellix.SuiteMessage.end", u"x", "broadcast"));

    const auto summary = [](const std::vector<RawMessage>& got) {
        std::vector<std::string> lines;
        for (const RawMessage& m : got) {
            if (m.type == "pellix.SuiteMessage.mirt.RefreshEndpoints") continue;  // the asker's own
            std::string to;
            for (const std::string& d : m.destinationAppIds) to += " " + d;
            lines.push_back(m.type + " to" + (to.empty() ? " everyone" : to));
        }
        return lines;
    };
    EXPECT_EQ(summary(alpha.receive(4)),
              (std::vector<std::string>{"pellix.SuiteMessage.during to everyone", "pellix.SuiteMessage.after to Alpha",
                                        "pellix.SuiteMessage.end to everyone"}));
    EXPECT_EQ(summary(beta.receive(3)),
              (std::vector<std::string>{"pellix.SuiteMessage.during to everyone", "pellix.SuiteMessage.end to everyone"}));
    EXPECT_FALSE(logged("Could not get Alpha endpoint, broadcasting!"));
}

TEST_F(PathsTest, ASecondInitializeWithAnotherIdKeepsTheFirst) {
    RawPeer peer(daemon.address());
    peer.attach("Peer", "1.0");
    ASSERT_EQ(0, initializePellix(&onLog, "First", &onMessage));
    ASSERT_EQ(0, initializePellix(&onLog, "Second", &onMessage));
    EXPECT_TRUE(logged("The application is already configured. Error code = 4"));
    ASSERT_EQ(0, sendText(u"pellix.SuiteMessage.hello", u"x", "Peer"));
    const std::vector<RawMessage>& got = peer.receive(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sourceAppId, "First");
}

// The id must fit into a bus name beside the version and the connection's names, where every
// byte other than an ASCII letter or digit takes three.
TEST_F(PathsTest, AnIdTooLongForABusNameFailsToAttachAndSaysWhy) {
    const struct {
        std::string appId;
        bool attaches;
    } rows[] = {{std::string(180, 'a'), true}, {std::string(60, '.'), true}, {std::string(220, 'a'), false},
                {std::string(70, '.'), false}};
    for (const auto& row : rows) {
        host().clear();
        EXPECT_EQ(row.attaches ? 0 : 1, initializePellix(&onLog, row.appId.c_str(), &onMessage)) << row.appId;
        closePellix();
        if (row.attaches) continue;
        std::lock_guard<std::mutex> guard(host().mutex);
        EXPECT_EQ(host().logged,
                  (std::vector<std::string>{
                      "Is Pellix IPC Broker installed? IPellixMessageDispatcher creation failed with error 5",
                      "Pellix IPC Broker not reached: app id and version too long for a bus name",
                      "Pellix interface initialization failed!"}))
            << row.appId;
    }
}

}  // namespace
}  // namespace pellix::itest
