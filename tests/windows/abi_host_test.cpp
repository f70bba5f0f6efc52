// A host as a Windows application is one: PellixWrapper.dll loaded with LoadLibraryW, its nine
// functions found by plain name, beside stand-in broker DLLs built the Microsoft way (decorated
// names, thiscall, their own delivery thread). The test scripts the stand-ins through their C
// control interface and reads back what the wrapper called.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_log_format.h"
#include "host_support.h"
#include "standin_control.h"

namespace pellix::windows_test {
namespace {

constexpr unsigned long kIdleTimeoutMs = 20000;

// One call of the log callback. The strings are owned copies, so they stay readable after the
// callback has returned; text holds the line with its values filled in.
struct LoggedLine {
    int level;
    std::wstring category;
    std::wstring format;
    std::wstring text;
};

// Owned copies of a message's fields, with the thread the callback ran on, so that a test can
// compare it with the library's delivery thread.
struct Delivered {
    std::wstring type;
    std::wstring payload;
    std::string appId;
    std::string appVersion;
    bool broadcast;
    DWORD thread;
};

// Guards the two vectors below but not onDelivery, which is set before a test queues its messages
// and cleared after the wait for idle.
std::mutex recordsLock;
std::vector<LoggedLine> logged;
std::vector<Delivered> delivered;
// What the host's message callback does besides recording, on the delivery thread.
std::function<void(HostMessage*)> onDelivery;

// The values after format can be read only during this call, so the line is formatted here and not
// when a test looks at it. Formatting comes before the lock, which then covers just the append.
int __cdecl hostLog(int level, const PellixChar*, const PellixChar* category, const PellixChar*,
                    const PellixChar*, const PellixChar* format, ...) {
    va_list values;
    va_start(values, format);
    std::wstring text = formatLogLine(format, values);
    va_end(values);
    std::lock_guard<std::mutex> guard(recordsLock);
    // A null category or format is recorded as empty text, because a std::wstring must not be
    // built from a null pointer.
    logged.push_back({level, category ? category : L"", format ? format : L"", std::move(text)});
    return 0;
}

int __cdecl hostMessage(HostMessage* message) {
    {
        std::lock_guard<std::mutex> guard(recordsLock);
        delivered.push_back({message->type, message->payload, message->appId, message->appVersion,
                             message->broadcast, GetCurrentThreadId()});
    }
    // Called with the lock released: the action may call the wrapper, which may log through
    // hostLog on this same thread, and a std::mutex cannot be locked twice by one thread.
    if (onDelivery) onDelivery(message);
    return 0;
}

std::vector<std::string> lines(size_t (*read)(char*, size_t)) {
    const size_t size = read(nullptr, 0);
    std::string text(size, '\0');
    read(text.data(), size);
    text.resize(size - 1);
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// Compares whole lines, so the arguments in a recorded call must agree as well as its name.
size_t countOf(const std::vector<std::string>& all, const std::string& line) {
    return static_cast<size_t>(std::count(all.begin(), all.end(), line));
}

class WindowsAbiHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(wrapper_.load()) << "PellixWrapper.dll or one of its nine names is missing";
        standin_msg_reset();
        standin_ctl_reset();
        onDelivery = nullptr;
        std::lock_guard<std::mutex> guard(recordsLock);
        logged.clear();
        delivered.clear();
    }
    void TearDown() override {
        // TearDown runs even when SetUp stopped at its assertion, and the pointer may then still
        // be null.
        if (wrapper_.closePellix != nullptr) wrapper_.closePellix();
        standin_msg_wait_idle(kIdleTimeoutMs);
        // Cleared after the wait, since a delivery still under way reads it on another thread.
        onDelivery = nullptr;
    }

    // The own endpoint and another application attached twice, with versions 1.0 and 2.0.
    void attachTwoVersions() {
        // The own endpoint is named as such and also put in the list, so the endpoints of
        // other.app have to be picked out from among others.
        standin_msg_set_own_endpoint("host.app", "4.6.0", "addr-own");
        standin_msg_add_endpoint("host.app", "4.6.0", "addr-own");
        standin_msg_add_endpoint("other.app", "1.0", "addr-1");
        standin_msg_add_endpoint("other.app", "2.0", "addr-2");
    }

    // Needs text and level to match: the right line at a wrong level counts as absent.
    size_t loggedCount(const std::wstring& text, int level) {
        std::lock_guard<std::mutex> guard(recordsLock);
        return std::count_if(logged.begin(), logged.end(), [&](const LoggedLine& line) {
            return line.text == text && line.level == level;
        });
    }
    // Gives a copy made under the lock, so the caller can go through it without holding up the
    // callbacks.
    std::vector<Delivered> deliveries() {
        std::lock_guard<std::mutex> guard(recordsLock);
        return delivered;
    }
    void clearRecords() {
        std::lock_guard<std::mutex> guard(recordsLock);
        logged.clear();
        delivered.clear();
    }
    // For failure messages only. Each wide character is cut to one char, so text beyond ASCII does
    // not come through intact.
    std::string loggedText() {
        std::lock_guard<std::mutex> guard(recordsLock);
        std::string all;
        for (const LoggedLine& line : logged) {
            all += std::to_string(line.level) + " " + std::string(line.text.begin(), line.text.end()) + "\n";
        }
        return all;
    }

    Wrapper wrapper_;
};

// In 32-bit stdcall names the number after @ is the size of the arguments in bytes: 12 for the
// three pointers of initializePellix, 4 for the one of sendMessage, 0 for closePellix.
TEST_F(WindowsAbiHost, ExportsAreFoundOnlyByTheirPlainNames) {
    // cdecl without decoration: neither a leading underscore nor a stdcall suffix.
    for (const char* decorated : {"_initializePellix", "initializePellix@12", "_closePellix@0",
                                  "_sendMessage", "sendMessage@4"}) {
        EXPECT_EQ(GetProcAddress(wrapper_.module, decorated), nullptr) << decorated;
    }
}

TEST_F(WindowsAbiHost, WithoutSessionEveryCallAnswersAtOnceAndLogsAfterClose) {
    // Connecting once makes hostLog known to the wrapper. It keeps using that callback after the
    // close, which is how the lines counted at the end arrive.
    ASSERT_EQ(wrapper_.initializePellix(hostLog, "host.app", hostMessage), 0);
    ASSERT_EQ(wrapper_.closePellix(), 0);
    ASSERT_EQ(wrapper_.closePellix(), 0);

    HostMessage message{L"pellix.SuiteMessage.test", L"", "other.app", "", false};
    // Without a session each function gives its own failure value: 1 for a send, 0 for a length or
    // a process id, false for the yes-or-no questions.
    EXPECT_EQ(wrapper_.sendMessage(&message), 1);
    EXPECT_EQ(wrapper_.getAppPathLen("other.app"), 0u);
    // Filled beforehand, so the check shows that the buffer was left alone and not merely emptied.
    wchar_t buffer[8] = L"keep";
    const int size = 8;
    wrapper_.getAppPath("other.app", buffer, &size);
    EXPECT_EQ(std::wstring(buffer), L"keep");
    const bool option = true;
    EXPECT_FALSE(wrapper_.launchApp("other.app", &option, ""));
    EXPECT_FALSE(wrapper_.isAppRunning("other.app"));
    EXPECT_FALSE(wrapper_.isAppInstalled("other.app"));
    EXPECT_EQ(wrapper_.getProcessId("other.app"), 0);
    // One line for each of the seven calls since the close: sendMessage, getAppPathLen,
    // getAppPath, launchApp, isAppRunning, isAppInstalled and getProcessId. The second closePellix
    // adds none.
    EXPECT_EQ(loggedCount(L"Could not Pellix interface initialization failed!", 50), 7u);
}

TEST_F(WindowsAbiHost, ConnectsAndAddressesTheEndPointsOfBothVersions) {
    attachTwoVersions();
    ASSERT_EQ(wrapper_.initializePellix(hostLog, "host.app", hostMessage), 0) << loggedText();
    const auto calls = lines(standin_msg_calls);
    EXPECT_EQ(countOf(calls, "SetConfig(host.app,4.6.0)"), 1u);
    EXPECT_EQ(countOf(calls, "AddMessageListener"), 1u);
    EXPECT_EQ(countOf(calls, "AddErrorListener"), 1u);
    EXPECT_EQ(countOf(calls, "AddRefreshCallback"), 1u);
    // The message listener and the error listener make two; the refresh callback is counted apart.
    EXPECT_EQ(standin_msg_listener_count(), 2);
    EXPECT_EQ(standin_msg_refresh_callback_count(), 1);
    EXPECT_EQ(loggedCount(L"Pellix Message dispatcher ready.", 10), 1u);
    // Taken before the first send, as the base for the comparison after the loop.
    const size_t ownAsked = countOf(calls, "GetOwnEndPoint");
    {
        // The forms the bridge bound, said once at connect.
        std::lock_guard<std::mutex> guard(recordsLock);
        // rfind with position 0 tries only the start of the text, so this is a test for a prefix.
        EXPECT_EQ(std::count_if(logged.begin(), logged.end(), [](const LoggedLine& line) {
                      return line.level == 20 && line.text.rfind(L"Broker library forms: ", 0) == 0 &&
                             line.text.find(L"SuiteMessage::GetSource EndPoint () const") != std::wstring::npos;
                  }),
                  1);
    }

    struct Case {
        const char* appVersion;
        const char* destinations;  // addresses in the dispatcher's order; "": to every application
    };
    // An empty version takes both endpoints of other.app and 2.0 takes only addr-2. No endpoint
    // has version 3.0, so that message goes out with no destination, as a broadcast, and causes
    // the one line at level 30 checked below.
    const Case cases[] = {{"", "addr-1,addr-2"}, {"2.0", "addr-2"}, {"3.0", ""}};
    for (const Case& c : cases) {
        HostMessage message{L"pellix.SuiteMessage.test.ping", L"gr\u00FC\u00DF", "other.app", c.appVersion,
                            false};
        ASSERT_EQ(wrapper_.sendMessage(&message), 0);
        const auto sent = lines(standin_msg_sent);
        ASSERT_FALSE(sent.empty());
        // A sent line holds type, payload, source and destinations with tabs between them. The
        // payload is UTF-8 by then: FC has become C3 BC and DF has become C3 9F.
        EXPECT_EQ(sent.back(), std::string("pellix.SuiteMessage.test.ping\tgr\xC3\xBC\xC3\x9F\taddr-own\t") +
                                   c.destinations)
            << "version " << c.appVersion;
    }
    EXPECT_EQ(loggedCount(L"Could not get other.app endpoint, broadcasting!", 30), 1u) << loggedText();
    // The own endpoint is read once per dispatcher held, not for every send.
    EXPECT_LE(countOf(lines(standin_msg_calls), "GetOwnEndPoint"), ownAsked + 1);
    // Every endpoint list the wrapper asked for went back to the library.
    EXPECT_EQ(standin_msg_outstanding_arrays(), 0);
}

// Four messages are queued and three reach the host. The one from addr-own, the host's own
// endpoint, is dropped.
TEST_F(WindowsAbiHost, DeliversOnTheLibrarysThreadAndTheHostAnswersFromThere) {
    attachTwoVersions();
    standin_msg_add_endpoint("INVALID", "0", "addr-invalid");
    ASSERT_EQ(wrapper_.initializePellix(hostLog, "host.app", hostMessage), 0) << loggedText();
    // The host answers the first message from inside its callback, on the delivery thread.
    std::atomic<bool> answered{false};
    // Runs for each delivered message, but exchange returns false only the first time, so one
    // reply is sent in all.
    onDelivery = [&](HostMessage* message) {
        if (answered.exchange(true)) return;
        // Addressed with what the wrapper filled in for the sender, other.app and 2.0. That leads
        // back to addr-2, the destination in the sent line checked at the end.
        HostMessage reply{L"pellix.SuiteMessage.test.pong", L"back", message->appId, message->appVersion,
                          false};
        wrapper_.sendMessage(&reply);
    };

    // The header names hdr.app 7.7 while addr-2 belongs to other.app 2.0. They differ so that the
    // checks show which of the two names the sender: the endpoint does.
    standin_msg_deliver_suite("pellix.SuiteMessage.test.ping", "\xE2\x82\xAC 5", "addr-2", "hdr.app", "7.7",
                              "addr-own");
    // An empty destination is what makes the message arrive with broadcast set.
    standin_msg_deliver_suite("pellix.SuiteMessage.test.all", "to all", "addr-1", "hdr.app", "7.7", "");
    standin_msg_deliver_suite("pellix.SuiteMessage.test.self", "mine", "addr-own", "host.app", "4.6.0", "");
    standin_msg_deliver_suite("pellix.SuiteMessage.test.invalid", "", "addr-invalid", "hdr.app", "7.7",
                              "addr-own");
    ASSERT_TRUE(standin_msg_wait_idle(kIdleTimeoutMs));

    const auto got = deliveries();
    ASSERT_EQ(got.size(), 3u) << "the message from the own endpoint is not delivered back";
    EXPECT_EQ(got[0].type, L"pellix.SuiteMessage.test.ping");
    EXPECT_EQ(got[0].payload, L"\u20AC 5");
    EXPECT_EQ(got[0].appId, "other.app");
    EXPECT_EQ(got[0].appVersion, "2.0");
    EXPECT_FALSE(got[0].broadcast);
    EXPECT_EQ(got[0].thread, standin_msg_delivery_thread());
    EXPECT_NE(got[0].thread, GetCurrentThreadId());
    EXPECT_EQ(got[1].type, L"pellix.SuiteMessage.test.all");
    EXPECT_EQ(got[1].appId, "other.app");
    EXPECT_EQ(got[1].appVersion, "1.0");
    EXPECT_TRUE(got[1].broadcast);
    // An endpoint named "INVALID": the header's sender instead.
    EXPECT_EQ(got[2].appId, "hdr.app");
    EXPECT_EQ(got[2].appVersion, "7.7");
    EXPECT_EQ(got[2].payload, L"");

    const auto sent = lines(standin_msg_sent);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "pellix.SuiteMessage.test.pong\tback\taddr-own\taddr-2");
}

TEST_F(WindowsAbiHost, ErrorMessagesAreLoggedAndNeverDelivered) {
    attachTwoVersions();
    ASSERT_EQ(wrapper_.initializePellix(hostLog, "host.app", hostMessage), 0) << loggedText();
    standin_msg_deliver_error("Timeout", "no answer from other.app");
    ASSERT_TRUE(standin_msg_wait_idle(kIdleTimeoutMs));
    // Handed to both listeners by the library: only the error listener logs it.
    EXPECT_EQ(loggedCount(L"Pellix error message recevied, Error type: Timeout, Fault: no answer from other.app",
                          40),
              1u)
        << loggedText();
    EXPECT_TRUE(deliveries().empty());
}

// A message of this type makes the wrapper ask the library once for a refresh, and the end of it
// comes back through the callback registered at connect. The message itself still goes on to the
// host.
TEST_F(WindowsAbiHost, RefreshIsRequestedAndItsEndIsHeard) {
    attachTwoVersions();
    ASSERT_EQ(wrapper_.initializePellix(hostLog, "host.app", hostMessage), 0) << loggedText();
    standin_msg_deliver_suite("pellix.SuiteMessage.mirt.RefreshEndpoints", "", "addr-1", "other.app", "1.0",
                              "addr-own");
    ASSERT_TRUE(standin_msg_wait_idle(kIdleTimeoutMs));
    EXPECT_EQ(countOf(lines(standin_msg_calls), "RefreshEndPoints"), 1u);
    EXPECT_EQ(loggedCount(L"Received RefreshEndPoints callback:", 30), 1u) << loggedText();
    ASSERT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(deliveries()[0].type, L"pellix.SuiteMessage.mirt.RefreshEndpoints");
}

TEST_F(WindowsAbiHost, EveryControllerQueryAndLaunchReachesTheController) {
    // After the path come installed, running, process id and launch result, as the checks below
    // show. Installed and running are opposite in each application, so mixing up the two queries
    // would be noticed.
    standin_ctl_set_app("other.app", "C:\\Programme\\Other", 1, 0, 4242, 1);
    standin_ctl_set_app("gone.app", nullptr, 0, 1, 0, 0);
    ASSERT_EQ(wrapper_.initializePellix(hostLog, "host.app", hostMessage), 0) << loggedText();

    // The length counts the 18 characters of the path without a closing null.
    EXPECT_EQ(wrapper_.getAppPathLen("other.app"), 18u);
    // Too small on purpose: of the 18 characters nine are copied, and the tenth place takes the
    // closing null.
    wchar_t path[10] = L"";
    const int capacity = 10;
    wrapper_.getAppPath("other.app", path, &capacity);
    EXPECT_EQ(std::wstring(path), L"C:\\Progra");
    // A null path from the controller becomes length 0 and one line at level 40.
    EXPECT_EQ(wrapper_.getAppPathLen("gone.app"), 0u);
    EXPECT_EQ(loggedCount(L"Get App Path: gone.app not found", 40), 1u);

    EXPECT_TRUE(wrapper_.isAppInstalled("other.app"));
    EXPECT_FALSE(wrapper_.isAppInstalled("gone.app"));
    EXPECT_FALSE(wrapper_.isAppRunning("other.app"));
    EXPECT_TRUE(wrapper_.isAppRunning("gone.app"));
    EXPECT_EQ(loggedCount(L"Is App Installed: other.app:true", 30), 1u);
    EXPECT_EQ(loggedCount(L"Is App Running: other.app:false", 30), 1u);
    EXPECT_EQ(wrapper_.getProcessId("other.app"), 4242);
    EXPECT_EQ(wrapper_.getProcessId("gone.app"), 0);

    const bool always = true;
    const bool once = false;
    // The option is passed by pointer and shows as 1 or 0 in the recorded call. The quotes in the
    // arguments must come through unchanged.
    EXPECT_TRUE(wrapper_.launchApp("other.app", &always, "--open \"a b\""));
    EXPECT_FALSE(wrapper_.launchApp("gone.app", &once, ""));
    EXPECT_EQ(loggedCount(L"Launch App for gone.app returns false", 40), 1u);

    const auto calls = lines(standin_ctl_calls);
    EXPECT_EQ(countOf(calls, "LaunchApp(other.app,1,--open \"a b\")"), 1u);
    EXPECT_EQ(countOf(calls, "LaunchApp(gone.app,0,)"), 1u);
    // Of the three path queries the two for other.app received a path, and each gave it back. The
    // null for gone.app leaves nothing to release.
    EXPECT_EQ(countOf(calls, "ReleaseAppPath()"), 2u);
    EXPECT_EQ(standin_ctl_outstanding_paths(), 0);
}

TEST_F(WindowsAbiHost, ConnectFailuresAreLoggedAndOnlyAMissingDispatcherFails) {
    struct Case {
        const char* name;
        std::function<void()> script;
        int result;
        const wchar_t* line;
        int level;
    };
    // Each script changes one answer before the connect. Error 2 from GetInstance or a raise while
    // the dispatcher is set up refuses the connect with 1; a missing controller, an earlier
    // configuration or a late dispatcher still gives 0. 0xE06D7363 is the code under which
    // Microsoft's runtime raises C++ exceptions.
    const Case cases[] = {
        {"dispatcher 2", [] { standin_msg_set_instance_result(2, 1); }, 1,
         L"Is Pellix IPC Broker installed? IPellixMessageDispatcher creation failed with error 2", 40},
        {"dispatcher 1", [] { standin_msg_set_instance_result(1, 1); }, 0, L"Pellix Message dispatcher ready.",
         10},
        {"configured", [] { standin_msg_set_config_result(7); }, 0,
         L"The application is already configured. Error code = 7", 40},
        {"no controller", [] { standin_ctl_set_instance_result(3, 0); }, 0,
         L"IPellixController creation failed with error code  = 3", 40},
        {"ready late", [] { standin_msg_set_not_ready(1); }, 0, L"Pellix Message dispatcher ready.", 10},
        {"dispatcher raises", [] { standin_msg_throw_in("GetInstance"); }, 1,
         L"Broker library call IPellixMessageDispatcher::GetInstance raised exception 0xE06D7363", 50},
        // Read once at connect, where a raise refuses the dispatcher.
        {"own endpoint raises", [] { standin_msg_throw_in("GetOwnEndPoint"); }, 1,
         L"Broker library call IPellixMessageDispatcher::GetOwnEndPoint raised exception 0xE06D7363", 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every round starts afresh: a script left over would act on the next case, and old lines
        // would spoil the count of one.
        standin_msg_reset();
        standin_ctl_reset();
        clearRecords();
        standin_msg_set_own_endpoint("host.app", "4.6.0", "addr-own");
        c.script();
        EXPECT_EQ(wrapper_.initializePellix(hostLog, "host.app", hostMessage), c.result);
        EXPECT_EQ(loggedCount(c.line, c.level), 1u) << loggedText();
        if (c.result == 1) {
            EXPECT_EQ(countOf(lines(standin_msg_calls), "IsReady"), 0u) << "a refused dispatcher is not asked";
        }
        // Closing answers 0 after a refused connect too, and ends a successful one before the next
        // round.
        EXPECT_EQ(wrapper_.closePellix(), 0);
    }
}

TEST_F(WindowsAbiHost, ExceptionsRaisedInTheLibraryStayThere) {
    attachTwoVersions();
    standin_ctl_set_app("other.app", "C:\\Other", 1, 1, 99, 1);
    ASSERT_EQ(wrapper_.initializePellix(hostLog, "host.app", hostMessage), 0) << loggedText();
    HostMessage message{L"pellix.SuiteMessage.test.ping", L"x", "other.app", "", false};
    struct Case {
        void (*raise)(const char*);
        const char* operation;
        std::function<void()> call;
    };
    const Case cases[] = {
        {standin_msg_throw_in, "Send", [&] { wrapper_.sendMessage(&message); }},
        {standin_msg_throw_in, "GetEndPoints", [&] { wrapper_.sendMessage(&message); }},
        {standin_ctl_throw_in, "IsAppInstalled", [&] { EXPECT_FALSE(wrapper_.isAppInstalled("other.app")); }},
        {standin_ctl_throw_in, "GetAppPath", [&] { EXPECT_EQ(wrapper_.getAppPathLen("other.app"), 0u); }},
        {standin_ctl_throw_in, "GetProcessId", [&] { EXPECT_EQ(wrapper_.getProcessId("other.app"), 0); }},
        {standin_ctl_throw_in, "LaunchApp", [&] {
             const bool option = false;
             EXPECT_FALSE(wrapper_.launchApp("other.app", &option, ""));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // The failure is switched on for this one call and taken back before the log is checked,
        // so it cannot reach the next case.
        c.raise(c.operation);
        c.call();
        c.raise("");
        // The switch used tells which library raised, and so which class name stands in the line,
        // as in "IPellixController::LaunchApp raised exception".
        const std::string dll = c.raise == standin_msg_throw_in ? "IPellixMessageDispatcher::" : "IPellixController::";
        const std::string line = "Broker library call " + dll + c.operation + " raised exception 0xE06D7363";
        // A send looks its destinations up twice: a lookup that raised may show twice.
        EXPECT_GE(loggedCount(std::wstring(line.begin(), line.end()), 50), 1u) << loggedText();
    }
    // The library and the wrapper carry on.
    ASSERT_EQ(wrapper_.sendMessage(&message), 0);
    // The last line sent comes from the call just above. Both addresses in it show that the
    // endpoint lookup works again as well.
    EXPECT_EQ(lines(standin_msg_sent).back(), "pellix.SuiteMessage.test.ping\tx\taddr-own\taddr-1,addr-2");
    EXPECT_TRUE(wrapper_.isAppInstalled("other.app"));
}

TEST_F(WindowsAbiHost, CloseDuringADeliveryEndsEveryDelivery) {
    attachTwoVersions();
    ASSERT_EQ(wrapper_.initializePellix(hostLog, "host.app", hostMessage), 0) << loggedText();
    HANDLE inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Manual-reset like the first one: once set it stays set, so a second delivery passes through
    // without being held.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> closed{false};
    std::atomic<int> afterClose{0};
    // Holds the first delivery inside the host until go is set, and counts deliveries that begin
    // after closePellix has returned.
    onDelivery = [&](HostMessage*) {
        if (closed.load()) ++afterClose;
        SetEvent(inside);
        WaitForSingleObject(go, kIdleTimeoutMs);
    };
    standin_msg_deliver_suite("pellix.SuiteMessage.test.first", "1", "addr-1", "other.app", "1.0", "addr-own");
    // Whether this one still gets through depends on timing. Either outcome passes, provided it
    // does not begin after the close.
    standin_msg_deliver_suite("pellix.SuiteMessage.test.second", "2", "addr-1", "other.app", "1.0", "addr-own");
    ASSERT_EQ(WaitForSingleObject(inside, kIdleTimeoutMs), WAIT_OBJECT_0);

    int closeResult = -1;
    // Needs its own thread, because closePellix may wait for the delivery in progress, and that
    // one ends only when this thread sets go.
    std::thread closer([&] {
        closeResult = wrapper_.closePellix();
        // Set after closePellix returned, never before, so a delivery that sees it was certainly
        // too late.
        closed = true;
    });
    SetEvent(go);
    closer.join();
    // Lets the library work off what is still queued before the count is read; a late delivery
    // would otherwise be missed.
    ASSERT_TRUE(standin_msg_wait_idle(kIdleTimeoutMs));
    EXPECT_EQ(closeResult, 0);
    EXPECT_EQ(afterClose.load(), 0) << "a delivery reached the host after closePellix returned";
    EXPECT_EQ(standin_msg_listener_count(), 0);
    EXPECT_EQ(standin_msg_refresh_callback_count(), 0);
    CloseHandle(inside);
    CloseHandle(go);
}

}  // namespace
}  // namespace pellix::windows_test
