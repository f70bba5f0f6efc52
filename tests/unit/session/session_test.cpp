/*
 * Runs the exported functions and PellixInterface against a scripted controller and dispatcher,
 * and checks answers, broker call order and log lines. initializePellix creates or reuses the one
 * active session and connects it; sendMessage, the app queries and incoming deliveries then go
 * through that session until closePellix takes it away. The log callback outlives the session,
 * which is why many tests connect and close first: afterwards they can still read what an export
 * logs with no session. The scripted objects keep both their answers and a record of calls, so a
 * test sets its answers before the call under test and clears whatever earlier steps recorded.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host_log/host_text.h"
#include "session/pellix_interface.h"
#include "support/session_fixture.h"

namespace {

using pellix::PellixInterface;
using pellix::testing::LogCapture;
using pellix::testing::LogLine;
using pellix::testing::ScriptedController;
using pellix::testing::ScriptedDispatcher;
using pellix::testing::SessionFixture;
namespace api5 = tamsa::pellix::api5;

// Compared as a whole with the logged message, so the wording here has to match the library's text
// exactly, odd grammar included.
constexpr const char16_t* kNoSession = u"Could not Pellix interface initialization failed!";

class ExportsTest : public SessionFixture {};

// One export with its own idea of failure: the function returns true when the export gave its
// no-session answer, which is 1 for sendMessage, 0 for lengths and process ids, and false for the
// yes/no questions.
struct NoSessionCase {
    const char* name;
    std::function<bool()> answersAsWithoutSession;
};

// The controller is scripted to know "app" as installed, running and holding process id 42. An
// export that still reached it would therefore give a different answer from the no-session one,
// and the case would fail.
TEST_F(ExportsTest, EveryExportWithoutSessionLogsAndAnswersAtOnce) {
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(closePellix(), 0);
    log().clear();
    // Connecting and closing have already called the controller, so the check at the end compares
    // with this count and not with zero.
    const size_t controllerCalls = controller().calls().size();
    controller().setAppPath("app", "/opt/app");
    controller().setInstalled("app", true);
    controller().setRunning("app", true);
    controller().setProcessId("app", 42);

    HostMessage message{pellix::hostText(u"t"), pellix::hostText(u"p"), "app", "", false};
    // getAppPath returns nothing, so the '#' still standing in the first unit is the evidence that
    // it wrote no path and no terminator.
    PellixChar buffer[8] = {u'#', 0};
    const int capacity = 8;
    const bool option = true;
    const std::vector<NoSessionCase> cases = {
        {"sendMessage", [&] { return sendMessage(&message) == 1; }},
        {"getAppPathLen", [&] { return getAppPathLen("app") == 0; }},
        {"getAppPath",
         [&] {
             getAppPath("app", buffer, &capacity);
             return buffer[0] == u'#';
         }},
        {"launchApp", [&] { return !launchApp("app", &option, ""); }},
        {"isAppRunning", [&] { return !isAppRunning("app"); }},
        {"isAppInstalled", [&] { return !isAppInstalled("app"); }},
        {"getProcessId", [&] { return getProcessId("app") == 0; }},
    };
    for (const NoSessionCase& c : cases) {
        // Cleared for each export, so that the single line expected below can only come from the
        // export just called.
        log().clear();
        EXPECT_TRUE(c.answersAsWithoutSession()) << c.name;
        const std::vector<LogLine> lines = log().lines();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].message, kNoSession) << c.name;
        EXPECT_EQ(lines[0].level, 50) << c.name;
        EXPECT_EQ(lines[0].module, u"PellixWrapper") << c.name;
        EXPECT_EQ(lines[0].category, u"") << c.name;
        EXPECT_EQ(lines[0].context1, u"") << c.name;
        EXPECT_EQ(lines[0].context2, u"") << c.name;
    }
    EXPECT_EQ(controller().calls().size(), controllerCalls) << "no controller call without a session";
    EXPECT_TRUE(dispatcher().sent().empty());
}

// The release count is taken between the two closes. The second close must still answer 0 but
// leave that count alone, because releasing again would give back an instance the session no
// longer holds.
TEST_F(ExportsTest, CloseTwiceReturnsZeroAndSecondDoesNothing) {
    ASSERT_EQ(connect(), 0);
    EXPECT_EQ(closePellix(), 0);
    const size_t releases = controller().count("ReleaseInstance");
    EXPECT_EQ(closePellix(), 0);
    EXPECT_EQ(controller().count("ReleaseInstance"), releases);
}

// Fails the running test as soon as it is called, so wrongly storing this callback shows at the
// next line the library logs.
int PELLIX_CALL otherLogCallback(int, const PellixChar*, const PellixChar*, const PellixChar*,
                                 const PellixChar*, const PellixChar*, ...) {
    ADD_FAILURE() << "a callback given with a null appId must never be kept";
    return 0;
}

// Connecting and closing first leaves the fixture's log callback installed with no session behind
// it. The rejected call must then leave no trace: no log line, no dispatcher call and no change of
// callback.
TEST_F(ExportsTest, NullAppIdFailsWithoutLoggingOrKeepingTheCallback) {
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(closePellix(), 0);
    log().clear();
    dispatcher().clearRecords();
    EXPECT_EQ(initializePellix(&otherLogCallback, nullptr, nullptr), 1);
    EXPECT_TRUE(log().lines().empty());
    EXPECT_TRUE(dispatcher().calls().empty());
    // The earlier callback is still the one in use.
    EXPECT_EQ(getProcessId("app"), 0);
    // The missing-session line reaches the fixture's log only if its callback survived; a stored
    // otherLogCallback would have received it instead.
    EXPECT_EQ(log().find(kNoSession).size(), 1u);
}

// A session is open here, so the nulls get past the no-session check and reach the code that reads
// the arguments. A null message is refused with 1, while a message whose fields are all null is
// accepted with 0 and sends nothing.
TEST_F(ExportsTest, NullArgumentsAreToleratedByEveryExport) {
    ASSERT_EQ(connect(), 0);
    EXPECT_EQ(sendMessage(nullptr), 1);
    HostMessage nulls{nullptr, nullptr, nullptr, nullptr, false};
    EXPECT_EQ(sendMessage(&nulls), 0) << "null texts read as empty: an empty target is suppressed";
    EXPECT_TRUE(dispatcher().sent().empty());
    EXPECT_EQ(getAppPathLen(nullptr), 0u);
    // There is no result to compare; the check is that the call returns.
    getAppPath(nullptr, nullptr, nullptr);
    EXPECT_FALSE(launchApp(nullptr, nullptr, nullptr));
    EXPECT_FALSE(isAppRunning(nullptr));
    EXPECT_FALSE(isAppInstalled(nullptr));
    EXPECT_EQ(getProcessId(nullptr), 0);
}

// These tests mostly call initializePellix directly instead of connect(), because the fixture's
// connect() leaves the dispatcher's record without the connecting calls they want to see.
class ConnectTest : public SessionFixture {};

TEST_F(ConnectTest, CallsTheBrokerInOrder) {
    EXPECT_EQ(initializePellix(&LogCapture::callback, "Host.App", nullptr), 0);
    EXPECT_EQ(controller().calls(), std::vector<std::string>{"GetInstance"});
    // The configuration has to be set before the instance is asked for, and the listeners are in
    // place before the first IsReady, so nothing delivered once the broker is ready can be missed.
    const std::vector<std::string> expected = {"SetConfig(Host.App,4.6.0)", "GetInstance",
                                               "AddMessageListener",        "AddErrorListener",
                                               "AddRefreshCallback",        "IsReady"};
    EXPECT_EQ(dispatcher().calls(), expected);
    const std::vector<LogLine> lines = log().lines();
    // Two lines from two levels: the session logs its own under the category PellixInterface, and
    // the closing line about the whole call has an empty category.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, u"Pellix Message dispatcher ready.");
    EXPECT_EQ(lines[0].level, 10);
    EXPECT_EQ(lines[0].category, u"PellixInterface");
    EXPECT_EQ(lines[1].message, u"Pellix interface initialized.");
    EXPECT_EQ(lines[1].level, 10);
    EXPECT_EQ(lines[1].category, u"");
    // The dispatcher is ready at the first question, so there is no wait.
    EXPECT_TRUE(platform_.sleeps().empty());
}

// One way for connecting to go wrong. The script runs just before initializePellix; result is what
// that call must return: 0 where the session carries on despite the problem, 1 where it has no
// usable dispatcher.
struct FailureCase {
    const char* name;
    std::function<void()> script;
    int result;
    std::u16string message;
    int level;
};

class ConnectFailureTest : public SessionFixture,
                           public ::testing::WithParamInterface<FailureCase> {};

// The specific line is logged once, and the closing line follows the result: 1 gives only the
// failed line, 0 only the initialized line, even though an error was logged on the way.
TEST_P(ConnectFailureTest, LogsItsLineAndAnswers) {
    const FailureCase& c = GetParam();
    c.script();
    EXPECT_EQ(initializePellix(&LogCapture::callback, "app", nullptr), c.result);
    const std::vector<LogLine> lines = log().find(c.message);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, c.level);
    EXPECT_EQ(lines[0].category, u"PellixInterface");
    EXPECT_EQ(log().find(u"Pellix interface initialization failed!").size(), c.result == 1 ? 1u : 0u);
    EXPECT_EQ(log().find(u"Pellix interface initialized.").size(), c.result == 0 ? 1u : 0u);
}

// A missing controller, an earlier configuration and a broker that is never ready are all
// survivable and give 0. Only the dispatcher decides on 1, and its result code counts even when an
// object came with it: code 2 with an object still fails. The scripts use the static script()
// access because these cases are built before a fixture exists.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectFailureTest,
    ::testing::Values(
        FailureCase{"controller_missing",
                    [] { ScriptedController::script().setInstanceResult(3, false); }, 0,
                    u"IPellixController creation failed with error code  = 3", 40},
        FailureCase{"controller_error_with_object",
                    [] { ScriptedController::script().setInstanceResult(4, true); }, 0,
                    u"IPellixController creation failed with error code  = 4", 40},
        FailureCase{"already_configured",
                    [] { ScriptedDispatcher::script().setConfigResult(5); }, 0,
                    u"The application is already configured. Error code = 5", 40},
        FailureCase{"no_dispatcher",
                    [] { ScriptedDispatcher::script().setInstanceResult(7, false); }, 1,
                    u"Is Pellix IPC Broker installed? IPellixMessageDispatcher creation failed with error 7",
                    40},
        FailureCase{"dispatcher_result_2_with_object",
                    [] { ScriptedDispatcher::script().setInstanceResult(2, true); }, 1,
                    u"Is Pellix IPC Broker installed? IPellixMessageDispatcher creation failed with error 2",
                    40},
        FailureCase{"never_ready",
                    [] { ScriptedDispatcher::script().setReadyAnswers({}, false); }, 0,
                    u"Pellix dispatcher couldn't initialize till we waited!", 40}),
    [](const auto& info) { return std::string(info.param.name); });

// The broker's reason for a missing dispatcher follows the installed? line, at its level; no
// reason, or a dispatcher after all, adds no line.
TEST_F(ConnectTest, TheBrokerReasonFollowsTheInstalledLine) {
    const std::u16string installed =
        u"Is Pellix IPC Broker installed? IPellixMessageDispatcher creation failed with error 7";
    const std::u16string reason =
        u"Pellix IPC Broker not reached: unix:path=/run/none: No such file or directory";
    struct Case {
        bool dispatcher;
        const char* lastError;
        std::vector<std::u16string> expected;
    };
    // The third case sets a reason but also yields a dispatcher, so it shows that the reason is
    // tied to the missing dispatcher and not merely to a text being present.
    const std::vector<Case> cases = {
        {false, "unix:path=/run/none: No such file or directory", {installed, reason}},
        {false, "", {installed}},
        {true, "unix:path=/run/none: No such file or directory", {u"Pellix Message dispatcher ready."}},
    };
    for (const Case& c : cases) {
        // Closing gives every case a new session, and the reset below drops the scripted result 7,
        // which would otherwise still apply in the last case.
        closePellix();
        dispatcher().reset();
        dispatcher().setLastError(c.lastError);
        if (!c.dispatcher) dispatcher().setInstanceResult(7, false);
        log().clear();
        initializePellix(&LogCapture::callback, "app", nullptr);
        std::vector<std::u16string> session;
        for (const LogLine& line : log().lines()) {
            // Skips the closing line about the whole call, which does not carry the session's
            // category.
            if (line.category != u"PellixInterface") continue;
            EXPECT_EQ(line.level, c.dispatcher ? 10 : 40);
            session.push_back(line.message);
        }
        EXPECT_EQ(session, c.expected) << c.lastError;
    }
}

// With no listed answers and false as the standing one, every question is refused. Sleeps fall
// only between questions, so four questions make three sleeps, 3000 in total, with none after the
// last. The call still succeeds, with the session in broadcast mode.
TEST_F(ConnectTest, NeverReadyAsksFourTimesSleepsThreeAndBroadcasts) {
    dispatcher().setReadyAnswers({}, false);
    EXPECT_EQ(initializePellix(&LogCapture::callback, "app", nullptr), 0);
    EXPECT_EQ(dispatcher().count("IsReady"), 4u);
    EXPECT_EQ(platform_.sleeps(), (std::vector<uint32_t>{1000, 1000, 1000}));
    ASSERT_TRUE(PellixInterface::active());
    EXPECT_TRUE(PellixInterface::active()->isBroadcastMode());
    EXPECT_EQ(log().find(u"Pellix interface initialized.").size(), 1u);
}

TEST_F(ConnectTest, ReadyAtSecondQuestionSleepsOnce) {
    // The listed answers are used up first and the second argument answers from then on: false,
    // then true, hence two questions with one sleep between them.
    dispatcher().setReadyAnswers({false}, true);
    EXPECT_EQ(initializePellix(&LogCapture::callback, "app", nullptr), 0);
    EXPECT_EQ(dispatcher().count("IsReady"), 2u);
    EXPECT_EQ(platform_.sleeps(), std::vector<uint32_t>{1000});
    EXPECT_FALSE(PellixInterface::active()->isBroadcastMode());
    EXPECT_EQ(log().find(u"Pellix Message dispatcher ready.").size(), 1u);
}

// Result 1 counts as success when an object comes with it, unlike result 2 in the next test. The
// two listeners are the one for messages and the one for errors; the refresh callback is counted
// separately.
TEST_F(ConnectTest, DispatcherResultOneWithObjectConnects) {
    dispatcher().setInstanceResult(1, true);
    EXPECT_EQ(initializePellix(&LogCapture::callback, "app", nullptr), 0);
    EXPECT_EQ(dispatcher().listenerCount(), 2u);
}

TEST_F(ConnectTest, DispatcherResultTwoKeepsTheObjectAddsNoListenerAndFreesTheLock) {
    dispatcher().setInstanceResult(2, true);
    // The target "peer" has to be a known end point, so that the send below goes out to it.
    dispatcher().setEndPoints({api5::EndPoint("peer", "1.0", ":peer")});
    EXPECT_EQ(initializePellix(&LogCapture::callback, "app", nullptr), 1);
    EXPECT_EQ(dispatcher().listenerCount(), 0u);
    EXPECT_EQ(dispatcher().refreshCallbackCount(), 0u);
    // The lock is free: another thread can send through the kept object.
    HostMessage message{pellix::hostText(u"pellix.SuiteMessage.Hello"), pellix::hostText(u"{}"),
                        "peer", "", false};
    // Starts at a value the test does not expect, so that the 0 below can only come from the send.
    int result = -1;
    // The send has to come from another thread: one that took a lock itself may be let in again,
    // depending on the lock, and would hide that it was never released. If it is still held, the
    // join does not return.
    std::thread other([&] { result = sendMessage(&message); });
    other.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(dispatcher().sent().size(), 1u);
}

// Initializing again runs through the whole connection once more but keeps the session object. The
// broker answers the second SetConfig with 9, which is logged and tolerated.
TEST_F(ConnectTest, SecondInitializeRepeatsTheConnectionOnTheSameSession) {
    ASSERT_EQ(initializePellix(&LogCapture::callback, "app", nullptr), 0);
    const auto first = PellixInterface::active();
    dispatcher().setConfigResult(9);
    ASSERT_EQ(initializePellix(&LogCapture::callback, "app", nullptr), 0);
    EXPECT_EQ(PellixInterface::active(), first);
    EXPECT_EQ(dispatcher().count("SetConfig(app,4.6.0)"), 2u);
    EXPECT_EQ(dispatcher().count("AddMessageListener"), 2u);
    // One message and one error listener: the second round adds the same listeners again, and the
    // count does not grow to 4.
    EXPECT_EQ(dispatcher().listenerCount(), 2u) << "registered once, not twice";
    EXPECT_EQ(log().find(u"The application is already configured. Error code = 9").size(), 1u);
}

// initializePellix and closePellix on two threads: the close may take the new session out of
// the pointer before its connect has begun. That connect must not attach, or the process stays
// on the bus, listeners registered, with no session left to close it.
TEST_F(ConnectTest, AConnectAfterItsSessionWasClosedAttachesNothing) {
    // Holding the session without connecting it stands for the moment between creation and
    // connect. The shared pointer also keeps the object alive after the close, so connect can
    // still be called on it.
    const std::shared_ptr<PellixInterface> session = PellixInterface::getOrCreate();
    ASSERT_TRUE(session);
    ASSERT_TRUE(PellixInterface::closeActive());

    EXPECT_EQ(session->connect("app"), 1);
    EXPECT_FALSE(session->hasDispatcher());
    // The refusal comes before the dispatcher is even asked for, so nothing is left to undo.
    EXPECT_EQ(dispatcher().count("GetInstance"), 0u);
    EXPECT_EQ(dispatcher().listenerCount(), 0u);
    EXPECT_EQ(dispatcher().refreshCallbackCount(), 0u);
    EXPECT_FALSE(PellixInterface::active());

    // The next initializePellix connects as usual.
    EXPECT_EQ(initializePellix(&LogCapture::callback, "app", nullptr), 0);
    // Being closed belongs to the one session object; the new session made here is free to
    // connect.
    EXPECT_EQ(dispatcher().listenerCount(), 2u);
}

class CloseTest : public SessionFixture {};

// The listeners and the refresh callback are taken off before the dispatcher is released, since
// afterwards there would be no instance to remove them from. The controller's record is reset
// first because it still holds the calls made while connecting.
TEST_F(CloseTest, WithDispatcherRemovesEverythingAndReleasesBoth) {
    ASSERT_EQ(connect(), 0);
    controller().reset();
    ASSERT_EQ(closePellix(), 0);
    const std::vector<std::string> expected = {"RemoveMessageListener", "RemoveErrorListener",
                                               "RemoveRefreshCallback", "ReleaseInstance"};
    EXPECT_EQ(dispatcher().calls(), expected);
    EXPECT_EQ(controller().calls(), std::vector<std::string>{"ReleaseInstance"});
    EXPECT_EQ(dispatcher().listenerCount(), 0u);
    EXPECT_FALSE(PellixInterface::active());
}

// A failed connect leaves its session active with the controller in hand, so closing is still
// needed. The dispatcher was never obtained and must therefore not be released.
TEST_F(CloseTest, WithoutDispatcherStillReleasesTheController) {
    dispatcher().setInstanceResult(7, false);
    ASSERT_EQ(connect(), 1);
    ASSERT_TRUE(PellixInterface::active()) << "a session that did not connect stays";
    ASSERT_EQ(closePellix(), 0);
    EXPECT_TRUE(dispatcher().calls().empty());
    EXPECT_EQ(controller().count("ReleaseInstance"), 1u);
}

class RefreshTest : public SessionFixture {};

// The session enters broadcast mode through a command sent like a normal message. It names no
// target, yet the command takes effect in the session itself.
TEST_F(RefreshTest, TheRefreshedCallbackEndsBroadcastMode) {
    ASSERT_EQ(connect(), 0);
    auto session = PellixInterface::active();
    HostMessage command{pellix::hostText(u"pellix.SuiteMessage.SetPellixBroadcastMode"),
                        pellix::hostText(u""), "", "", false};
    ASSERT_EQ(sendMessage(&command), 0);
    ASSERT_TRUE(session->isBroadcastMode());
    dispatcher().fireRefreshed();
    EXPECT_FALSE(session->isBroadcastMode());
    const auto lines = log().find(u"Received RefreshEndPoints callback:");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 30);
}

// The handler is static and finds the session by itself. It is called directly because closing has
// already removed it from the dispatcher; with no session it returns without even the
// missing-session line that the exports log.
TEST_F(RefreshTest, RefreshedCallbackAfterCloseDoesNothing) {
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(closePellix(), 0);
    log().clear();
    PellixInterface::onEndPointsRefreshed();
    EXPECT_TRUE(log().lines().empty());
}

// The host's message callback is replaced only by a successful connect.
std::atomic<int> deliveredToFirst{0};
// The host callback is a plain function pointer with no room for a context, so the counts are
// globals, and each test sets them back to zero before it starts.
std::atomic<int> deliveredToSecond{0};
int PELLIX_CALL firstCallback(HostMessage*) { return ++deliveredToFirst; }
int PELLIX_CALL secondCallback(HostMessage*) { return ++deliveredToSecond; }

class CallbackTest : public SessionFixture {
protected:
    // Hands in a message as if the broker had delivered it from another end point, so it travels
    // through the registered listener to the host's callback.
    void deliverOne() {
        api5::SuiteMessage message("pellix.SuiteMessage.Hello");
        message.SetSource(api5::EndPoint("peer", "1.0", ":peer"));
        dispatcher().deliver(message);
    }
};

// Both connects use the same session and listener, so a single delivery must arrive exactly once,
// at the second callback; a listener registered twice would show as 2.
TEST_F(CallbackTest, ReplacedAfterSuccessfulSecondInitialize) {
    deliveredToFirst = deliveredToSecond = 0;
    ASSERT_EQ(connect("self", &firstCallback), 0);
    ASSERT_EQ(connect("self", &secondCallback), 0);
    deliverOne();
    EXPECT_EQ(deliveredToFirst, 0);
    EXPECT_EQ(deliveredToSecond, 1);
}

// The listeners from the first connect are still registered, so the message keeps arriving, and it
// must reach the callback given with the connect that worked.
TEST_F(CallbackTest, KeptAfterFailedSecondInitialize) {
    deliveredToFirst = deliveredToSecond = 0;
    ASSERT_EQ(connect("self", &firstCallback), 0);
    // Result 2 with an object: connect fails, the object stays and deliveries still arrive.
    dispatcher().setInstanceResult(2, true);
    ASSERT_EQ(connect("self", &secondCallback), 1);
    deliverOne();
    EXPECT_EQ(deliveredToFirst, 1);
    EXPECT_EQ(deliveredToSecond, 0);
}

}  // namespace
