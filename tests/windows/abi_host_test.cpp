// A host as a Windows application is one: PellixWrapper.dll loaded with LoadLibraryW, its nine
// functions found by plain name, driven through the scripted broker DLLs; and the wrapper's own
// log file, written by child processes of this program under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "host_support.h"
#include "scripted_broker.h"

namespace pellix::windows_test {
namespace {

namespace api5 = tamsa::pellix::api5;
using pellix::testing::ScriptedController;
using pellix::testing::ScriptedDispatcher;

struct LoggedLine {
    int level;
    std::wstring category;
    std::wstring format;
};

struct Delivered {
    std::wstring type;
    std::wstring payload;
    std::string appId;
    std::string appVersion;
    bool broadcast;
};

std::mutex recordsLock;
std::vector<LoggedLine> logged;
std::vector<Delivered> delivered;

int __cdecl hostLog(int level, const PellixChar*, const PellixChar* category, const PellixChar*,
                    const PellixChar*, const PellixChar* format, ...) {
    std::lock_guard<std::mutex> guard(recordsLock);
    logged.push_back({level, category ? category : L"", format ? format : L""});
    return 0;
}

int __cdecl hostMessage(HostMessage* message) {
    std::lock_guard<std::mutex> guard(recordsLock);
    delivered.push_back({message->type, message->payload, message->appId, message->appVersion,
                         message->broadcast});
    return 0;
}

class WindowsAbiHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(wrapper_.load()) << "PellixWrapper.dll or one of its nine names is missing";
        ScriptedDispatcher::script().reset();
        ScriptedController::script().reset();
        std::lock_guard<std::mutex> guard(recordsLock);
        logged.clear();
        delivered.clear();
    }
    void TearDown() override {
        if (wrapper_.closePellix != nullptr) wrapper_.closePellix();
    }

    size_t loggedCount(const std::wstring& format, int level) {
        std::lock_guard<std::mutex> guard(recordsLock);
        return std::count_if(logged.begin(), logged.end(), [&](const LoggedLine& line) {
            return line.format == format && line.level == level && line.category.empty();
        });
    }

    Wrapper wrapper_;
};

TEST_F(WindowsAbiHost, ExportsAreFoundOnlyByTheirPlainNames) {
    // cdecl without decoration: neither a leading underscore nor a stdcall suffix.
    for (const char* decorated : {"_initializePellix", "initializePellix@12", "_closePellix@0",
                                  "_sendMessage", "sendMessage@4"}) {
        EXPECT_EQ(GetProcAddress(wrapper_.module, decorated), nullptr) << decorated;
    }
}

TEST_F(WindowsAbiHost, WithoutSessionEveryCallAnswersAtOnceAndLogsAfterClose) {
    ASSERT_EQ(wrapper_.initializePellix(hostLog, "host.app", hostMessage), 0);
    ASSERT_EQ(wrapper_.closePellix(), 0);
    ASSERT_EQ(wrapper_.closePellix(), 0);

    HostMessage message{L"pellix.SuiteMessage.test", L"", "other.app", "", false};
    EXPECT_EQ(wrapper_.sendMessage(&message), 1);
    EXPECT_EQ(wrapper_.getAppPathLen("other.app"), 0u);
    wchar_t buffer[8] = L"keep";
    const int size = 8;
    wrapper_.getAppPath("other.app", buffer, &size);
    EXPECT_EQ(std::wstring(buffer), L"keep");
    const bool option = true;
    EXPECT_FALSE(wrapper_.launchApp("other.app", &option, ""));
    EXPECT_FALSE(wrapper_.isAppRunning("other.app"));
    EXPECT_FALSE(wrapper_.isAppInstalled("other.app"));
    EXPECT_EQ(wrapper_.getProcessId("other.app"), 0);
    EXPECT_EQ(loggedCount(L"Could not Pellix interface initialization failed!", 50), 7u);
}

TEST_F(WindowsAbiHost, ConnectsSendsAndReceivesThroughTheBrokerDlls) {
    const api5::EndPoint own("host.app", "4.6.0", "addr-own");
    const api5::EndPoint other("other.app", "2.1", "addr-other");
    ScriptedDispatcher::script().setOwnEndPoint(own);
    ScriptedDispatcher::script().setEndPoints({own, other});
    ScriptedController::script().setAppPath("other.app", "C:\\Programme\\Other");

    ASSERT_EQ(wrapper_.initializePellix(hostLog, "host.app", hostMessage), 0);
    EXPECT_EQ(ScriptedDispatcher::script().count("SetConfig(host.app,4.6.0)"), 1u);
    EXPECT_EQ(loggedCount(L"Pellix interface initialized.", 10), 1u);

    HostMessage message{L"pellix.SuiteMessage.test.ping", L"gr\u00FC\u00DF", "other.app", "",
                        false};
    ASSERT_EQ(wrapper_.sendMessage(&message), 0);
    const auto sent = ScriptedDispatcher::script().sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, "pellix.SuiteMessage.test.ping");
    EXPECT_EQ(sent[0].payload, "gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(sent[0].source, own);
    ASSERT_EQ(sent[0].destinations.size(), 1u);
    EXPECT_EQ(sent[0].destinations[0], other);

    api5::SuiteMessage incoming("pellix.SuiteMessage.test.pong");
    incoming.SetPayload("\xE2\x82\xAC 5");
    incoming.SetSource(other);
    ScriptedDispatcher::script().deliver(incoming);
    {
        std::lock_guard<std::mutex> guard(recordsLock);
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].type, L"pellix.SuiteMessage.test.pong");
        EXPECT_EQ(delivered[0].payload, L"\u20AC 5");
        EXPECT_EQ(delivered[0].appId, "other.app");
        EXPECT_EQ(delivered[0].appVersion, "2.1");
        EXPECT_TRUE(delivered[0].broadcast);
    }

    // The controller's UTF-8 path comes back as UTF-16, truncated to the host's buffer.
    EXPECT_EQ(wrapper_.getAppPathLen("other.app"), 18u);
    wchar_t path[10] = L"";
    const int capacity = 10;
    wrapper_.getAppPath("other.app", path, &capacity);
    EXPECT_EQ(std::wstring(path), L"C:\\Progra");

    EXPECT_EQ(wrapper_.closePellix(), 0);
    EXPECT_EQ(ScriptedDispatcher::script().count("RemoveMessageListener"), 1u);
    EXPECT_EQ(ScriptedDispatcher::script().listenerCount(), 0u);
}

}  // namespace
}  // namespace pellix::windows_test
