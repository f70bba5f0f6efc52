// pellix-host as a user meets it, on a private bus: what it says a send did, its exit codes, and
// the list and monitor commands.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "bus_daemon.h"
#include "bus_names.h"
#include "filelog/log_target_default.h"
#include "platform/platform.h"
#include "pellix/pellix_wrapper.h"
#include "host_process.h"
#include "raw_peer.h"
#include "util/string_utils.h"
#include "wire_format.h"

namespace pellix::itest {
namespace {

// Gives each test a bus daemon and a temporary folder of its own. The tool's processes learn of
// both through `environment`, so a test that changes an entry there affects the processes it
// starts afterwards, not those already running.
class HostToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running against a bus that is not there.
        ASSERT_TRUE(daemon.running());
        // Home, state and temporary folders all lie inside the test's folder, which keeps the
        // user's own logs and settings out of the results.
        environment = {{"PELLIX_BUS_ADDRESS", daemon.address()},
                       {"TMPDIR", folder.path()},
                       {"HOME", folder.path()},
                       {"XDG_STATE_HOME", folder.path() + "/state"},
                       {"XDG_DATA_DIRS", folder.path() + "/none"}};
    }
    static std::vector<std::string> tool(std::vector<std::string> rest) {
        // The program itself goes in front, as the first element of the argument list.
        rest.insert(rest.begin(), PELLIX_HOST_TOOL);
        return rest;
    }
    // One file takes the error output of every process a test starts. The usage test counts its
    // lines over many runs, so it relies on later runs adding to the file.
    std::string errors() const { return folder.path() + "/stderr.txt"; }
    std::string errorText() const {
        std::ifstream in(errors());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::unique_ptr<HostProcess> start(const std::vector<std::string>& args, const std::string& readyLine) {
        auto process = std::make_unique<HostProcess>(tool(args), environment, errors());
        // Waiting for the ready line makes sure that a listener is attached, or a monitor is
        // watching, before the test sends anything. A missing line is recorded as a failure, but
        // the process is still returned.
        EXPECT_NE(process->waitForLine(readyLine), "") << readyLine;
        return process;
    }
    // Runs the tool; its exit code, and its first line of output in *line.
    int run(const std::vector<std::string>& args, std::string* output = nullptr) {
        std::string out;
        // `out` takes the whole standard output with its line feeds, which is why callers compare
        // against texts that end in one.
        const int code = HostProcess::run(tool(args), environment, errors(), &out);
        if (output != nullptr) *output = out;
        return code;
    }

    BusDaemon daemon;
    TempFolder folder;
    HostProcess::Environment environment;
};

// One row of the table below: the destination and type handed to the tool, the sentence it must
// print and its exit code. `name` only labels a failure.
struct SendCase {
    const char* name;
    const char* to;
    const char* version;
    const char* type;
    const char* said;
    int code;
};

TEST_F(HostToolTest, SendSaysWhatBecameOfTheMessageAndExitsAccordingly) {
    // Stays attached through the whole table, so rows that name Alpha find it, while NoSuchApp and
    // OSKR have no endpoint.
    auto alpha = start({"--app", "Alpha", "--timeout", "60", "listen"}, "listening as Alpha");
    // Exit code 0 covers both a delivered message and a consumed command, 6 means dropped and 7
    // means broadcast in place of the destination. Each row is a process of its own, so the
    // broadcast mode that the command row turns on ends with that row.
    const SendCase cases[] = {
        {"attached", "Alpha", "", "pellix.SuiteMessage.a", "sent pellix.SuiteMessage.a to Alpha", 0},
        {"attached version", "Alpha", "4.6.0", "pellix.SuiteMessage.b", "sent pellix.SuiteMessage.b to Alpha", 0},
        {"broadcast", "BroadCast", "", "pellix.SuiteMessage.c", "broadcast pellix.SuiteMessage.c to everyone", 0},
        {"unknown app", "NoSuchApp", "", "pellix.SuiteMessage.d", "broadcast to everyone (no NoSuchApp attached)", 7},
        {"unknown version", "Alpha", "9.9", "pellix.SuiteMessage.e", "broadcast to everyone (no Alpha 9.9 attached)", 7},
        {"empty id", "", "", "pellix.SuiteMessage.f", "dropped (that destination is suppressed)", 6},
        {"suppressed id", "Tolvane_CoreExt", "", "pellix.SuiteMessage.g", "dropped (that destination is suppressed)", 6},
        {"command", "Alpha", "", "pellix.SuiteMessage.SetPellixBroadcastMode",
         "consumed by the library (broadcast mode is on for the rest of the session)", 0},
        {"forward without service", "Alpha", "", "ForwardMessageToService+pellix.SuiteMessage.h",
         "broadcast to everyone in the name of Alpha (no OSKR attached)", 7},
    };
    for (const SendCase& c : cases) {
        std::string out;
        // The version option is passed even when empty, which has to mean the same as no version.
        EXPECT_EQ(run({"--app", "Sender", "--to", c.to, "--to-version", c.version, "send", c.type, "x"}, &out), c.code)
            << c.name;
        EXPECT_EQ(out, std::string(c.said) + "\n") << c.name;
    }
    // What the listener got matches what was said: the dropped ones and the command never came,
    // and the forwarded one travelled in Alpha's own name, which Alpha does not take back.
    alpha->wait(std::chrono::milliseconds(0));
    ::kill(alpha->pid(), SIGTERM);
    // Once the listener has ended, no further line can arrive, so its output can be judged as a
    // whole.
    EXPECT_EQ(alpha->wait(std::chrono::seconds(20)), 128 + SIGTERM);
    // Cuts each type out between "type=" and the next space. In "message
    // type=pellix.SuiteMessage.a sender=" the marker is at 8 and the space at 34, which leaves 34
    // - 8 - 5 = 21 characters.
    std::vector<std::string> types;
    for (const std::string& line : alpha->linesWith("message "))
        types.push_back(line.substr(line.find("type=") + 5, line.find(' ', line.find("type=")) - line.find("type=") - 5));
    EXPECT_EQ(types, (std::vector<std::string>{"pellix.SuiteMessage.a", "pellix.SuiteMessage.b", "pellix.SuiteMessage.c",
                                               "pellix.SuiteMessage.d", "pellix.SuiteMessage.e"}));
}

TEST_F(HostToolTest, ForwardingNamesTheServiceAndTheApplicationItActsFor) {
    // With a count of 2 the service ends by itself after the second message, so its exit code 0 at
    // the end proves that both forwards arrived.
    auto service = start({"--app", "OSKR", "--count", "2", "--timeout", "60", "listen"}, "listening as OSKR");
    auto gamma = start({"--app", "Gamma", "--timeout", "60", "listen"}, "listening as Gamma");
    std::string out;
    EXPECT_EQ(run({"--to", "Gamma", "send", "ForwardMessageToService+pellix.SuiteMessage.n", "{}"}, &out), 0);
    EXPECT_EQ(out, "forwarded to OSKR in the name of Gamma\n");
    // Delta is not attached, yet the exit code stays 0: the service was reached, and only the name
    // to act for is missing.
    EXPECT_EQ(run({"--to", "Delta", "--to-version", "1.0", "send", "ForwardMessageToService+pellix.SuiteMessage.o", "{}"},
                  &out),
              0);
    EXPECT_EQ(out, "forwarded to OSKR in no application's name (no Delta 1.0 attached)\n");
    EXPECT_EQ(service->wait(), 0);
}

TEST_F(HostToolTest, ArgumentsAreCheckedBeforeAnyConnectionAndFailuresHaveTheirOwnCodes) {
    // A socket that does not exist makes the order visible: a command that connected before
    // checking its arguments would end with 4 instead of 2.
    environment["PELLIX_BUS_ADDRESS"] = "unix:path=" + folder.path() + "/no-such-socket";
    // Covers missing and surplus arguments, numbers out of range, an unknown command, an option
    // without its value, an unknown option and an empty command line.
    const std::vector<std::vector<std::string>> wrong = {
        {"send"}, {"send", "only-type"}, {"list", "extra"}, {"monitor", "extra"}, {"pid"}, {"launch"},
        {"listen", "extra"}, {"--count", "-1", "listen"}, {"--timeout", "nan", "listen"}, {"--timeout", "-1", "monitor"},
        {"fly"}, {"--to"}, {"--bogus", "list"}, {}};
    for (const std::vector<std::string>& args : wrong)
        EXPECT_EQ(run(args), 2) << (args.empty() ? "(none)" : args.front());
    // Each usage error is one line that points at the help, not the help itself.
    std::istringstream usageErrors(errorText());
    size_t lines = 0;
    for (std::string line; std::getline(usageErrors, line); ++lines) {
        EXPECT_TRUE(line.starts_with("pellix-host: ") && line.ends_with(" (see pellix-host --help)")) << line;
    }
    // One line for each of the 14 runs: none stayed silent and none printed more.
    EXPECT_EQ(lines, wrong.size());

    // The arguments are in order this time, so the command gets as far as the connection and fails
    // there.
    EXPECT_EQ(run({"send", "pellix.SuiteMessage.x", "y"}), 4);
    const std::string said = errorText();
    EXPECT_NE(said.find("pellix-host: could not attach to the broker as PellixHost"), std::string::npos) << said;
    EXPECT_NE(said.find("pellix-host: library: Is Pellix IPC Broker installed?"), std::string::npos) << said;
    EXPECT_EQ(run({"list"}), 4);
    // The bus is still unreachable here, so code 5 also shows that a library that cannot be loaded
    // is reported ahead of the bus.
    EXPECT_EQ(run({"--library", folder.path() + "/missing.so", "running", "Alpha"}), 5);
    // With the real bus back, code 1 is the plain answer "not running" and not a failure to ask.
    environment["PELLIX_BUS_ADDRESS"] = daemon.address();
    EXPECT_EQ(run({"running", "Nobody"}), 1);
}

TEST_F(HostToolTest, VersionHelpAndAMissingPathAnswerOnStandardOutput) {
    std::string out;
    EXPECT_EQ(run({"--version"}, &out), 0);
    EXPECT_EQ(out, "pellix-host " PELLIX_WRAPPER_VERSION "\n");
    // Help is answered even behind another option, and nothing is sent or attached for it.
    EXPECT_EQ(run({"--app", "Asker", "--help"}, &out), 0);
    EXPECT_TRUE(out.starts_with("usage: pellix-host")) << out;
    // "none" goes to standard output for a script to read, while the exit code carries the same
    // answer.
    EXPECT_EQ(run({"path", "Nobody"}, &out), 1);
    EXPECT_EQ(out, "none\n");
}

// A daemon that was stopped: every command that asks the bus ends with the bus's exit code and
// says why, instead of waiting for it.
TEST_F(HostToolTest, ABusThatDoesNotAnswerEndsEachCommandWithItsCodeAndAWord) {
    daemon.pause();
    // Each row pairs a command with a piece of the error text it must leave behind.
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"send", "pellix.SuiteMessage.x", "y"}, "the bus does not answer; nothing was sent"},
        {{"running", "Alpha"}, "the bus does not answer; nothing was asked"},
        {{"list"}, "did not answer within"},
        {{"--count", "1", "monitor"}, "did not answer within"},
    };
    for (const auto& row : cases) {
        // The code is the same 4 as for a bus that cannot be reached. A failed check does not
        // leave the loop, so the daemon is resumed in any case.
        EXPECT_EQ(run(row.args), 4) << row.args.front();
        const std::string said = errorText();
        EXPECT_NE(said.find(row.said), std::string::npos) << said;
    }
    daemon.resume();
}

// A timeout longer than the clock can add is no reason to stop at once: both commands wait for
// their message.
TEST_F(HostToolTest, ATimeoutBeyondTheClockStillWaitsForTheCount) {
    // Both 1e300 and infinity are valid timeouts, unlike "nan", which the usage test expects to be
    // refused.
    auto listener = start({"--app", "Alpha", "--timeout", "1e300", "--count", "1", "listen"}, "listening as Alpha");
    auto monitor = start({"--timeout", "inf", "--count", "1", "monitor"}, "monitoring ");
    // Sent without a destination, so that the one message reaches the listener and satisfies the
    // monitor's count as well.
    ASSERT_EQ(run({"--app", "Sender", "send", "pellix.SuiteMessage.x", "y"}), 0);
    // The bound of 20 seconds makes a command that never ends fail the test instead of hanging it.
    EXPECT_EQ(listener->wait(std::chrono::seconds(20)), 0);
    EXPECT_EQ(monitor->wait(std::chrono::seconds(20)), 0);
}

TEST_F(HostToolTest, ASignalEndsTheCommandWith128PlusItsNumber) {
    // Started without a count or a timeout, which leaves the signal as what ends it; SIGINT is 2,
    // so the code is 130.
    auto listener = start({"--app", "Alpha", "listen"}, "listening as Alpha");
    ::kill(listener->pid(), SIGINT);
    EXPECT_EQ(listener->wait(std::chrono::seconds(20)), 128 + SIGINT);
    EXPECT_NE(listener->waitForLine("stopped after 0 message(s)", std::chrono::seconds(1)), "");  // it ended itself

    auto monitor = start({"monitor"}, "monitoring ");
    ::kill(monitor->pid(), SIGTERM);
    // SIGTERM is 15, so the code is 143.
    EXPECT_EQ(monitor->wait(std::chrono::seconds(20)), 128 + SIGTERM);
}

TEST_F(HostToolTest, ListShowsEveryAttachedEndpointWithItsProcess) {
    std::string out;
    // With nobody attached the header stands alone, which also shows that the listing process does
    // not list itself.
    EXPECT_EQ(run({"list"}, &out), 0);
    EXPECT_EQ(out, "APP ID  VERSION  PID  CONNECTION\n");
    // Beta attaches first but is expected second below: the order of the list does not follow the
    // order of attachment.
    auto beta = start({"--app", "Beta", "--timeout", "60", "listen"}, "listening as Beta");
    auto alpha = start({"--app", "Alpha 1", "--timeout", "60", "listen"}, "listening as Alpha 1");
    // A name that spells another connection is no endpoint: the library does not count it.
    RawPeer victim(daemon.address());
    RawPeer squatter(daemon.address());
    // The name claims the victim's connection while the squatter owns it. That mismatch is what
    // must keep Ghost out of the list.
    ASSERT_TRUE(squatter.takeName(bus::endpointName({"Ghost", "1", victim.uniqueName(), bus::newEndpointToken()})));
    EXPECT_EQ(run({"list"}, &out), 0);
    std::istringstream lines(out);
    std::string header, first, second, rest;
    std::getline(lines, header);
    std::getline(lines, first);
    std::getline(lines, second);
    // A third row would be Ghost or a duplicate, so reading one has to fail.
    EXPECT_FALSE(std::getline(lines, rest));
    // The columns are as wide as their longest entry plus two spaces: "Alpha 1" sets 7, so "Beta"
    // is followed by five spaces, and "4.6.0" is filled up to the width of "VERSION". Searching
    // backwards from position 0 tests for a prefix.
    EXPECT_EQ(first.rfind("Alpha 1  4.6.0    " + std::to_string(alpha->pid()) + " ", 0), 0u) << out;
    EXPECT_EQ(second.rfind("Beta     4.6.0    " + std::to_string(beta->pid()) + " ", 0), 0u) << out;
    EXPECT_NE(second.find("  :1."), std::string::npos) << out;
}

TEST_F(HostToolTest, MonitorDecodesEveryMessageAndEveryAttachment) {
    // The count covers messages alone; the attachments below are printed without using it up.
    auto monitor = start({"--count", "3", "--timeout", "60", "monitor"}, "monitoring ");
    {
        // Taking and giving back a name that spells another connection attaches nothing.
        RawPeer victim(daemon.address());
        RawPeer squatter(daemon.address());
        // Both peers go away at the end of this block, so the monitor sees the name taken and
        // given back before Alpha attaches.
        ASSERT_TRUE(squatter.takeName(bus::endpointName({"Ghost", "1", victim.uniqueName(), bus::newEndpointToken()})));
    }
    auto alpha = start({"--app", "Alpha", "--timeout", "60", "listen"}, "listening as Alpha");
    // The line feed in the payload has to come out as the two characters \n, or one message would
    // fill two lines.
    ASSERT_EQ(run({"--app", "Sender", "--to", "Alpha", "send", "pellix.SuiteMessage.one", "line\nbreak"}), 0);
    ASSERT_EQ(run({"--app", "Sender", "send", "pellix.SuiteMessage.all", "{\"to\":\"all\"}"}), 0);
    // Code 7 is the expected result here: nobody has that name, and the monitor must show the
    // message going to everyone.
    ASSERT_EQ(run({"--app", "Sender", "--to", "Nobody", "send", "pellix.SuiteMessage.lost", ""}), 7);
    ASSERT_EQ(monitor->wait(std::chrono::seconds(30)), 0);
    const auto messages = monitor->linesWith("message ");
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].find("message type=pellix.SuiteMessage.one sender=Sender 4.6.0 (:1."), 0u) << messages[0];
    EXPECT_NE(messages[0].find(" destinations=Alpha 4.6.0 (:1."), std::string::npos) << messages[0];
    // The first message is addressed to a single connection, while the second, sent without a
    // destination, has to show "signal-to=everyone".
    EXPECT_NE(messages[0].find(" signal-to=:1."), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find(" payload=line\\nbreak"), std::string::npos) << messages[0];
    EXPECT_EQ(messages[0].find(" source="), std::string::npos) << messages[0];
    EXPECT_NE(messages[1].find(" destinations=everyone signal-to=everyone payload={\"to\":\"all\"}"),
              std::string::npos)
        << messages[1];
    EXPECT_NE(messages[2].find("type=pellix.SuiteMessage.lost"), std::string::npos) << messages[2];
    EXPECT_NE(messages[2].find(" destinations=everyone "), std::string::npos) << messages[2];
    // Neither the taking nor the giving back of the mismatched name may leave a line.
    EXPECT_EQ(monitor->linesWith("Ghost").size(), 0u);
    EXPECT_EQ(monitor->linesWith("attached Alpha 4.6.0 (:1.").size(), 1u);
    EXPECT_GE(monitor->linesWith("detached Sender 4.6.0 (:1.").size(), 2u);  // the third may follow the count
}

// A process of its own writes "writer <k> line <i>" into the shared log through the library's
// file target, its clock `offsetMs` ahead (1000 s ahead runs the roll-over check).
int writeLogLines(const std::string& path, int writer, int count, uint64_t offsetMs) {
    // Forking gives the writer its own open file and its own view of the log, as a second
    // application would have. The parent only waits for it.
    const pid_t pid = ::fork();
    if (pid == 0) {
        vovo::LogTargetDefault target;
        target.fileName = u"Tolvane.log";
        target.filePath = StringUtils::AsNative(path);
        target.setLogLevel(30);
        // Leaves without the exit handlers and stream flushing that belong to the test process
        // this one was copied from.
        if (!target.open()) ::_exit(2);
        // Read once, so that line i carries the time base + i milliseconds and the times rise
        // steadily.
        const uint64_t base = platform::current().utcMillis() + offsetMs;
        for (int i = 0; i < count; ++i) {
            const std::u16string line =
                StringUtils::AsNative("writer " + std::to_string(writer) + " line " + std::to_string(i) + " é");
            target.logWide(30, u"a", u"b", u"c", u"d", u"e", u"f", line.c_str(), nullptr, base + i, true);
        }
        ::_exit(0);
    }
    int status = 0;
    // Returns 0 when every line was handed to the target, 2 when the file could not be opened and
    // -1 when the child did not end normally.
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(HostToolTest, LogFollowsTheSharedFileAcrossARollOverByAnotherProcess) {
    namespace fs = std::filesystem;
    // Hides the fixture's `folder` for the rest of this test; the state folder is therefore taken
    // from the environment.
    const fs::path folder = fs::path(environment["XDG_STATE_HOME"]) / "Brimwell" / "Orlo";
    fs::create_directories(folder);
    // Walks up from Orlo over Brimwell to the state folder and closes these three to other users,
    // stopping before the test's own folder.
    for (fs::path p = folder; p != fs::path(environment["XDG_STATE_HOME"]).parent_path(); p = p.parent_path())
        ::chmod(p.c_str(), 0700);
    const std::string live = (folder / "Tolvane.log").string();
    ASSERT_EQ(writeLogLines(live, 0, 50, 0), 0);

    std::string out;
    EXPECT_EQ(run({"log", "--lines", "2"}, &out), 0);
    EXPECT_NE(out.find("| writer 0 line 48 \u00e9\n"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("| writer 0 line 49 \u00e9\n")) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);

    auto follower = start({"log", "--follow"}, "writer 0 line 49");
    // Past the size limit, with whole lines, while nobody writes; then another process's
    // lines roll the file over.
    {
        std::string padding;
        // Spells UTF-16 by hand, low byte first: 1000 letters make 2000 bytes.
        for (char c : std::string(1000, 'p')) padding += std::string{c, '\0'};
        // The length is given because the text contains NUL bytes and would otherwise end after
        // the CR. A padded line now has 2004 bytes.
        padding += std::string("\r\0\n\0", 4);
        std::ofstream file(live, std::ios::binary | std::ios::app);
        // 10485760 / 2004 is 5232, and one more makes 5233 lines or 10486932 bytes, just past the
        // limit without cutting a line.
        for (size_t i = 0; i < 10485760 / padding.size() + 1; ++i) file << padding;
    }
    // An offset of 1000000 ms puts this writer's clock 1000 seconds ahead, far enough for its
    // lines to trigger the roll-over check.
    ASSERT_EQ(writeLogLines(live, 1, 50, 1000000), 0);
    // The live file is "Tolvane.log" and does not match the prefix, so a match means that a rolled
    // file exists beside it.
    bool rolled = false;
    for (const auto& entry : fs::directory_iterator(folder))
        rolled |= entry.path().filename().string().starts_with("Tolvane 2");
    EXPECT_TRUE(rolled) << "the second writer rolled the file over";
    // The last line has to be seen before the signal, which could otherwise stop the follower
    // halfway through the new file.
    EXPECT_NE(follower->waitForLine("writer 1 line 49", std::chrono::seconds(60)), "");
    ::kill(follower->pid(), SIGTERM);
    EXPECT_EQ(follower->wait(std::chrono::seconds(20)), 128 + SIGTERM);

    // Every line of both writers, once, in order; UTF-8 without a mark or a CR.
    std::vector<std::string> seen;
    // The filter also leaves out the padding lines, which carry no writer.
    for (const std::string& line : follower->linesWith("| writer ")) {
        EXPECT_EQ(line.find('\r'), std::string::npos);
        EXPECT_EQ(line.find("\xEF\xBB\xBF"), std::string::npos);
        EXPECT_TRUE(line.ends_with(" \u00e9")) << line;
        seen.push_back(line.substr(line.find("| writer ") + 2));
    }
    std::vector<std::string> expected;
    for (int writer : {0, 1})
        for (int i = 0; i < 50; ++i)
            expected.push_back("writer " + std::to_string(writer) + " line " + std::to_string(i) + " \u00e9");
    // The counts are compared first for a short message on loss or repetition; comparing the lists
    // then also catches a wrong order.
    EXPECT_EQ(seen.size(), expected.size());
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(run({"log", "--lines", "x"}), 2);
    fs::remove_all(folder);
    // With the log folder gone there is nothing to show, which gives 1 and not the usage code 2.
    EXPECT_EQ(run({"log"}), 1);
}

// Whether every byte of `text` is printable ASCII or the line feed that ends a line: what the
// tool prints of the hostile texts below, once escaped.
bool isPlainAscii(const std::string& text) {
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
    // 0x7f.
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7f); });
}

TEST_F(HostToolTest, HostileNamesAndPayloadsAreShownEscapedAndTheMonitorShowsTheVouchedSender) {
    auto monitor = start({"--count", "1", "--timeout", "60", "monitor"}, "monitoring ");
    // The bus name spells any bytes; a body's texts may hold any character but NUL.
    const std::string hostileId = "Evil\x1b]0;owned\x07\xe2\x80\xae";
    // The bytes E2 80 AE are U+202E, which reverses the direction of text, and are shown by code
    // point; ESC and BEL are shown as bytes, and the printable "]0;owned" stays.
    const std::string shownId = "Evil\\x1b]0;owned\\x07\\u202e";
    RawPeer evil(daemon.address());
    // C2 9B in the version is the C1 control U+009B, so the version column is put to the test
    // along with the name.
    const auto self = evil.attach(hostileId, "1\xc2\x9b");
    ASSERT_FALSE(self.GetAddress().empty());
    std::string out;
    ASSERT_EQ(run({"list"}, &out), 0);
    EXPECT_TRUE(isPlainAscii(out)) << out;
    // The raw peer lives in the test process, so its own process id is expected. The escaped
    // version has 7 characters, exactly the width of "VERSION", hence two spaces after it.
    EXPECT_NE(out.find("\n" + shownId + "  1\\u009b  " + std::to_string(::getpid()) + "  " + evil.uniqueName()),
              std::string::npos)
        << out;

    // A destination whose connection part would end the line and forge another.
    const tamsa::pellix::api5::EndPoint forged(
        "Alpha", "1", bus::endpointName({"Alpha", "1", ":1.9\nmessage type=forged", bus::newEndpointToken()}));
    // The literal is split after \x9b because the 2 that follows would be read as another hex
    // digit. The final line feed tries to start a second message line.
    const std::string payload = "\x1b[2J\x1b]52;c;cGFzdGU=\x07\xc2\x9b" "2J\xe2\x81\xa6x\nmessage type=forged";
    tamsa::pellix::api5::SuiteMessage message("pellix.SuiteMessage.evil");
    message.SetPayload(payload.c_str());
    // The source is the peer's real endpoint, while the name and version written further down are
    // Alpha's.
    message.SetSource(self);
    message.SetDestinations(&forged, 1);
    // Sent past the library's own sending code, so that the body can carry a name that does not
    // belong to the connection.
    ASSERT_TRUE(evil.sendRaw([&](sd_bus_message* m) {
        bus::appendSuiteMessage(m, message, {forged}, "Alpha", "4.6.0");  // claims to be Alpha
    }));
    ASSERT_EQ(monitor->wait(std::chrono::seconds(30)), 0);
    const auto lines = monitor->linesWith("message ");
    // A second line would mean that a line feed in the destination or the payload got through.
    ASSERT_EQ(lines.size(), 1u);
    // An empty filter matches every line, so the attachment lines are checked as well.
    for (const std::string& line : monitor->linesWith("")) EXPECT_TRUE(isPlainAscii(line)) << line;
    // The sender comes from the connection that sent the message and the name in the body appears
    // apart, as "claimed=". The destination is shown as the body spells it, with its line feed
    // escaped, and "signal-to=everyone" shows that the signal itself was addressed to nobody in
    // particular.
    EXPECT_EQ(lines[0], "message type=pellix.SuiteMessage.evil sender=" + shownId + " 1\\u009b (" +
                            evil.uniqueName() + ") claimed=Alpha 4.6.0 destinations=Alpha 1 (:1.9\\nmessage "
                            "type=forged) signal-to=everyone payload=\\x1b[2J\\x1b]52;c;cGFzdGU=\\x07\\u009b2J"
                            "\\u2066x\\nmessage type=forged");
    // The attachment line has to escape the name and version in the same way as the message line.
    EXPECT_EQ(monitor->linesWith("attached " + shownId + " 1\\u009b (" + evil.uniqueName() + ")").size(), 1u);
}

}  // namespace
}  // namespace pellix::itest
