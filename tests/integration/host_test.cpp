// Several pellix-host processes on one private bus, each through libPellixWrapper.so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "bus_daemon.h"
#include "host_process.h"
#include "raw_peer.h"

namespace pellix::itest {
namespace {

namespace fs = std::filesystem;
using tamsa::pellix::api5::EndPoint;

// Gives each test its own bus and folder. Listeners stay alive as child processes, while send and
// ask each run a host to its end and hand back its exit code or first output line.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon.running());
        environment = HostProcess::privateEnvironment(daemon.address(), folder.path());
    }
    std::vector<std::string> host(const std::string& app, std::vector<std::string> rest) {
        std::vector<std::string> args = {PELLIX_HOST_TOOL, "--log-stderr", "--app", app};
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    }
    std::string logFile() const { return folder.path() + "/host.log"; }
    // A listening host, returned once it is attached.
    std::unique_ptr<HostProcess> listener(const std::string& app, int count) {
        // The host ends by itself after `count` messages, which is what lets the tests wait for
        // its exit code.
        auto process = std::make_unique<HostProcess>(
            host(app, {"--count", std::to_string(count), "--timeout", "20", "listen"}), environment, logFile());
        // Waiting for this line keeps a following send from running before the listener is
        // attached. EXPECT is used because ASSERT cannot return from a function with a result.
        EXPECT_NE(process->waitForLine("listening as " + app), "") << app;
        return process;
    }
    int send(const std::string& type, const std::string& payload, const std::string& to,
             const std::string& version = "", const std::string& from = "Sender") {
        return HostProcess::run(host(from, {"--to", to, "--to-version", version, "send", type, payload}),
                                environment, logFile());
    }
    std::string ask(const std::string& question, const std::string& app, int* code = nullptr) {
        std::string out;
        const int result = HostProcess::run(host("Asker", {question, app}), environment, logFile(), &out);
        if (code != nullptr) *code = result;
        // Without a newline find gives npos and the whole output is returned, so no output gives
        // "".
        return out.substr(0, out.find('\n'));
    }

    BusDaemon daemon;
    TempFolder folder;
    HostProcess::Environment environment;
};

// The unicast goes first on purpose: Beta ends after one message, so a leaked unicast would take
// the place of the broadcast and fail the type check below.
TEST_F(HostTest, UnicastReachesOnlyItsTargetAndBroadcastReachesEveryone) {
    auto alpha = listener("Alpha", 2);
    auto beta = listener("Beta", 1);
    ASSERT_EQ(send("pellix.SuiteMessage.only", "for alpha", "Alpha"), 0);
    ASSERT_EQ(send("pellix.SuiteMessage.all", "for all", "BroadCast"), 0);
    // The exits come before linesWith, which does not wait for output that is still to come.
    EXPECT_EQ(alpha->wait(), 0);
    EXPECT_EQ(beta->wait(), 0);
    const auto alphaGot = alpha->linesWith("message ");
    const auto betaGot = beta->linesWith("message ");
    ASSERT_EQ(alphaGot.size(), 2u);
    EXPECT_EQ(alphaGot[0],
              "message type=pellix.SuiteMessage.only sender=Sender version=4.6.0 broadcast=no payload=for alpha");
    EXPECT_EQ(alphaGot[1],
              "message type=pellix.SuiteMessage.all sender=Sender version=4.6.0 broadcast=yes payload=for all");
    ASSERT_EQ(betaGot.size(), 1u);  // the unicast, sent first, never came
    EXPECT_NE(betaGot[0].find("type=pellix.SuiteMessage.all"), std::string::npos);
    // Every host of the test appends its stderr to this one file, so the line may come from any of
    // them.
    std::ifstream log(logFile());
    const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("Pellix Message dispatcher ready."), std::string::npos);
}

// Version 1.0 should see two messages and 2.0 three: the one for 2.0 reaches only the second peer,
// the one without a version reaches both, and the one for 3.0 matches neither and goes to everyone
// with an empty destination list.
TEST_F(HostTest, VersionsOfOneApplicationAreAddressedOneByOneOrTogether) {
    RawPeer v1(daemon.address());
    RawPeer v2(daemon.address());
    v1.attach("Twin", "1.0");
    v2.attach("Twin", "2.0");
    ASSERT_EQ(send("pellix.SuiteMessage.v2", "x", "Twin", "2.0"), 0);
    ASSERT_EQ(send("pellix.SuiteMessage.any", "x", "Twin"), 0);
    ASSERT_EQ(send("pellix.SuiteMessage.v3", "x", "Twin", "3.0"), 7);  // none: sent to everyone
    const auto& one = v1.receive(2);
    const auto& two = v2.receive(3);
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(one[0].type, "pellix.SuiteMessage.any");
    // One entry for each of the two attached versions.
    EXPECT_EQ(one[0].destinationAppIds.size(), 2u);
    EXPECT_EQ(one[1].type, "pellix.SuiteMessage.v3");
    EXPECT_TRUE(one[1].destinationAppIds.empty());
    ASSERT_EQ(two.size(), 3u);
    EXPECT_EQ(two[0].type, "pellix.SuiteMessage.v2");
    EXPECT_EQ(two[0].destinationAppIds, std::vector<std::string>{"Twin"});
}

// The part of the type after the plus sign is what the service receives, and the sender it sees is
// Gamma, the application named as target, not the Sender that ran the command.
TEST_F(HostTest, ForwardingReachesTheServiceInTheNameOfTheNamedApplication) {
    auto service = listener("OSKR", 1);
    RawPeer gamma(daemon.address());
    gamma.attach("Gamma", "4.6.0");
    ASSERT_EQ(send("ForwardMessageToService+pellix.SuiteMessage.mirt.unc.get.notifications", "{}", "Gamma"), 0);
    ASSERT_EQ(service->wait(), 0);
    const auto got = service->linesWith("message ");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("type=pellix.SuiteMessage.mirt.unc.get.notifications sender=Gamma "),
              std::string::npos)
        << got[0];
    // Gamma only lends its name and must get no message itself, so this waits out a short timeout.
    EXPECT_TRUE(gamma.receive(1, std::chrono::milliseconds(200)).empty());
}

TEST_F(HostTest, ControllerSeesRunningHostsAndTheirProcessIds) {
    int code = 0;
    EXPECT_EQ(ask("running", "Alpha", &code), "false");
    EXPECT_EQ(code, 1);
    auto alpha = listener("Alpha", 1);
    EXPECT_EQ(ask("running", "Alpha", &code), "true");
    EXPECT_EQ(code, 0);
    // The pid known from fork is also the host's own, because exec keeps it.
    EXPECT_EQ(ask("pid", "Alpha"), std::to_string(alpha->pid()));
    // The listener's count is 1, so this message ends it; waiting for the exit makes the two
    // answers below certain to come after it.
    ASSERT_EQ(send("pellix.SuiteMessage.bye", "", "Alpha"), 0);
    ASSERT_EQ(alpha->wait(), 0);
    EXPECT_EQ(ask("running", "Alpha"), "false");
    EXPECT_EQ(ask("pid", "Alpha"), "0");
}

TEST_F(HostTest, InstalledApplicationsAreLaunchedWithTheirParametersAsOneArgument) {
    // The launched program records its arguments, then attaches as Launchee and waits. Its
    // output goes to a file of its own: it inherits the asker's stdout, a pipe that the test
    // closes once the asker has exited, and a write there would end it with SIGPIPE.
    const std::string program = folder.path() + "/launchee";
    // The script prints one line per argument, so the number of lines in the .args file shows how
    // the parameters were split. The temporary stream closes at the end of the statement, so the
    // file is complete before it is launched.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nexec " << PELLIX_HOST_TOOL
                           << " --log-stderr --app Launchee --count 1 --timeout 20 listen"
                           << " > \"$0.out\" 2>&1\n";
    ::chmod(program.c_str(), 0755);
    // Goes into the applications folder that privateEnvironment created under XDG_DATA_HOME.
    std::ofstream(folder.path() + "/data/applications/launchee.desktop")
        << "[Desktop Entry]\nType=Application\nName=Launchee\nExec=" << program << "\nX-Pellix-AppId=Launchee\n";

    EXPECT_EQ(ask("installed", "Launchee"), "true");
    EXPECT_EQ(ask("installed", "Stranger"), "false");
    EXPECT_EQ(ask("path", "Launchee"), folder.path());
    std::string out;
    // If a shell interpreted this parameter, it would create a file named pwned; the checks below
    // look for it in both the test's working directory and the private folder.
    ASSERT_EQ(HostProcess::run(host("Asker", {"launch", "Launchee", "; touch pwned"}), environment, logFile(), &out), 0);
    // The launched program is not a child of this test, so its start and its end are both seen by
    // polling the bus.
    ASSERT_TRUE(waitFor([&] { return ask("running", "Launchee") == "true"; }, std::chrono::seconds(10)));
    std::ifstream args(program + ".args");
    std::string line;
    ASSERT_TRUE(std::getline(args, line));
    EXPECT_EQ(line, "; touch pwned");
    // A second line would mean the parameter had been split at its spaces.
    EXPECT_FALSE(std::getline(args, line));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_FALSE(fs::exists(fs::path(folder.path()) / "pwned"));
    ASSERT_EQ(send("pellix.SuiteMessage.done", "", "Launchee"), 0);
    EXPECT_TRUE(waitFor([&] { return ask("running", "Launchee") == "false"; }, std::chrono::seconds(10)));
}

TEST_F(HostTest, HostsSurviveTheBusGoingAwayAndAttachAgainToTheNextOne) {
    auto alpha = listener("Alpha", 1);
    // Alpha is attached at this moment and loses its bus while running.
    daemon.kill();
    // Without a bus a send is not delivered, and nothing hangs or crashes.
    EXPECT_EQ(send("pellix.SuiteMessage.void", "x", "Alpha"), 4);
    // Ends the old process if it still runs, so that the listener below is a new one.
    alpha.reset();
    BusDaemon next;
    ASSERT_TRUE(next.running());
    // The map is read when a process is started, so the new address applies only to hosts started
    // from here on.
    environment["PELLIX_BUS_ADDRESS"] = next.address();
    alpha = listener("Alpha", 1);
    ASSERT_EQ(send("pellix.SuiteMessage.back", "x", "Alpha"), 0);
    EXPECT_EQ(alpha->wait(), 0);
}

// The cases are no command, an unknown command, a send without its payload and a count that is not
// a number. They bypass host() so that the arguments reach the tool exactly as listed.
TEST_F(HostTest, UsageErrorsExitWithTwo) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{PELLIX_HOST_TOOL}, {PELLIX_HOST_TOOL, "fly"},
          {PELLIX_HOST_TOOL, "send", "only-type"}, {PELLIX_HOST_TOOL, "--count", "x", "listen"}})
        EXPECT_EQ(HostProcess::run(args, environment, logFile()), 2) << args.back();
}

}  // namespace
}  // namespace pellix::itest
