// The controller exports: path, installed, running, process id and launch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_log/host_text.h"
#include "messaging_fixture.h"

namespace pellix::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ControllerQueriesTest : public MessagingTest {};

// One path query pair: the controller holds path, getAppPathLen must report length, and getAppPath
// must leave copied plus a terminator in the buffer.
struct PathCase {
    const char* name;
    std::string path;      // UTF-8, as the controller holds it
    uint32_t length;       // UTF-16 code units
    // Handed to getAppPath by pointer, and the terminator counts towards it: a path of length 12
    // needs a capacity of 13 to arrive whole.
    int capacity;
    std::u16string copied;  // what the buffer holds before its terminator
    bool untouched;         // nothing at all is written
};

class AppPath : public ControllerQueriesTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(AppPath, IsCopiedWithinTheCapacity) {
    const PathCase& c = GetParam();
    controller().setAppPath("app.path", c.path);

    EXPECT_EQ(c.length, getAppPathLen("app.path"));
    // Filled with '#' so that units the call wrote can be told from units it left alone.
    std::u16string buffer(32, u'#');
    getAppPath("app.path", hostText(buffer.data()), &c.capacity);

    if (c.untouched) {
        EXPECT_EQ(std::u16string(32, u'#'), buffer);
    } else {
        // Checks the text, its terminator and the first unit after it. With capacity 12 these are
        // the eleven characters of "/opt/app/bi", a zero at index 11 and a '#' at index 12, which
        // proves that nothing went past the capacity.
        EXPECT_EQ(c.copied + u'\0' + u'#', buffer.substr(0, c.copied.size() + 2));
    }
    EXPECT_EQ(0u, controller().outstandingPaths());
    // Both queries fetch the path from the controller and have to give it back, so two releases
    // are due even when a capacity of zero or less copies nothing.
    EXPECT_EQ(2u, controller().count("ReleaseAppPath"));
    EXPECT_THAT(host().lines(), IsEmpty());
}

// The clef case separates the possible units of length: five for "/opt/", one for the accented
// letter, one for the slash and two for the surrogate pair make 9, whereas the UTF-8 text has 12
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Capacities, AppPath,
    ::testing::Values(
        PathCase{"LengthPlusOne", "/opt/app/bin", 12, 13, u"/opt/app/bin", false},
        PathCase{"LengthCutsTheLastCharacter", "/opt/app/bin", 12, 12, u"/opt/app/bi", false},
        PathCase{"One", "/opt/app/bin", 12, 1, u"", false},
        PathCase{"Zero", "/opt/app/bin", 12, 0, u"", true},
        PathCase{"Negative", "/opt/app/bin", 12, -4, u"", true},
        // Counted and cut in UTF-16 code units: the clef is a surrogate pair.
        PathCase{"NonAsciiWhole", "/opt/\xc3\xa9/\xf0\x9d\x84\x9e", 9, 10, u"/opt/\u00e9/\U0001D11E",
                 false},
        PathCase{"EmptyPath", "", 0, 8, u"", false}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST_F(ControllerQueriesTest, UnknownApplicationHasNoPathAndEachQueryLogsIt) {
    EXPECT_EQ(0u, getAppPathLen("app.none"));
    std::u16string buffer(8, u'#');
    const int capacity = 8;
    getAppPath("app.none", hostText(buffer.data()), &capacity);

    // An unknown application still terminates the buffer, so a host that ignores the zero length
    // reads an empty text and not its old contents.
    EXPECT_EQ(u'\0', buffer[0]);
    const std::vector<LogLine> lines = host().lines();
    ASSERT_EQ(2u, lines.size());
    for (const LogLine& line : lines) {
        EXPECT_EQ(40, line.level);
        EXPECT_EQ("PellixInterface", line.category);
        EXPECT_EQ("Get App Path: app.none not found", line.text);
    }
    // No path was handed out, so there is nothing to give back; a release here would be one
    // without a matching fetch.
    EXPECT_EQ(0u, controller().count("ReleaseAppPath"));
}

// The function pointer lets isAppInstalled and isAppRunning share one test body, since they differ
// in the wording of the log line alone.
struct AnswerCase {
    const char* name;
    bool (*query)(const char*);
    bool known;
    const char* line;
};

class Answers : public ControllerQueriesTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Answers, AreReturnedAndLoggedAtInfo) {
    const AnswerCase& c = GetParam();
    // Both flags are set for app.known, and app.other is left unset, so a false answer comes from
    // an application the controller was told nothing about.
    controller().setInstalled("app.known", true);
    controller().setRunning("app.known", true);

    EXPECT_EQ(c.known, c.query(c.known ? "app.known" : "app.other"));
    const std::vector<LogLine> lines = host().lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(30, lines[0].level);
    EXPECT_EQ("PellixInterface", lines[0].category);
    EXPECT_EQ(c.line, lines[0].text);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, Answers,
    ::testing::Values(
        AnswerCase{"Installed", &isAppInstalled, true, "Is App Installed: app.known:true"},
        AnswerCase{"NotInstalled", &isAppInstalled, false, "Is App Installed: app.other:false"},
        AnswerCase{"Running", &isAppRunning, true, "Is App Running: app.known:true"},
        AnswerCase{"NotRunning", &isAppRunning, false, "Is App Running: app.other:false"}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST_F(ControllerQueriesTest, LaunchPassesOptionAndParametersThrough) {
    for (const bool option : {true, false}) {
        for (const bool accepted : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "option " << option << ", accepted " << accepted);
            // A refused launch in the round before leaves a line behind, which would fail the
            // check for an empty log in the next accepted round.
            host().clear();
            controller().setLaunchResult(accepted);
            // Quotes, an inner space and a trailing digit show that the text is neither requoted
            // nor split: with option true it is --open "a b" 1, and the digit ties the recorded
            // launch to this round.
            const std::string parameters = std::string("--open \"a b\" ") + (option ? "1" : "0");

            EXPECT_EQ(accepted, launchApp("app.two", &option, parameters.c_str()));
            const ScriptedController::Launch launch = controller().lastLaunch();
            EXPECT_EQ("app.two", launch.appId);
            EXPECT_EQ(option, launch.option);
            EXPECT_EQ(parameters, launch.parameters);
            if (accepted) {
                EXPECT_THAT(host().lines(), IsEmpty());
            } else {
                EXPECT_THAT(host().texts(), ElementsAre("Launch App for app.two returns false"));
                EXPECT_EQ(40, host().lines().at(0).level);
            }
        }
    }
}

TEST_F(ControllerQueriesTest, ProcessIdIsPassedThroughWithoutLogging) {
    controller().setProcessId("app.two", 4242);
    controller().setProcessId("app.odd", -7);
    EXPECT_EQ(4242, getProcessId("app.two"));
    EXPECT_EQ(-7, getProcessId("app.odd"));
    // No id was set for app.none, and 0 is the answer for that; a negative id such as -7 is passed
    // on as it is and not turned into 0.
    EXPECT_EQ(0, getProcessId("app.none"));
    EXPECT_THAT(host().lines(), IsEmpty());
}

TEST_F(ControllerQueriesTest, WithoutControllerEveryApplicationIsUnknown) {
    // The script runs before the session is initialized, so the session comes up without a
    // controller instance.
    reconnect([this] { controller().setInstanceResult(3, false); }, &HostRecorder::onMessage);
    const bool option = true;

    EXPECT_EQ(0u, getAppPathLen("app.two"));
    EXPECT_FALSE(isAppInstalled("app.two"));
    EXPECT_FALSE(isAppRunning("app.two"));
    EXPECT_FALSE(launchApp("app.two", &option, ""));
    EXPECT_EQ(0, getProcessId("app.two"));
    // Five queries leave four lines, because getProcessId stays silent. The texts are those of an
    // unknown application, so the host log does not tell the two situations apart.
    EXPECT_THAT(host().texts(),
                ElementsAre("Get App Path: app.two not found", "Is App Installed: app.two:false",
                            "Is App Running: app.two:false", "Launch App for app.two returns false"));
}

}  // namespace
}  // namespace pellix::testing
