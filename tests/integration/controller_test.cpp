// The application controller: desktop entries in a private XDG data folder, running
// applications on a private bus.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bus_daemon.h"
#include "bus_names.h"
#include "raw_peer.h"
#include "pellix_broker/pellix_control.h"

namespace pellix::itest {
namespace {

using tamsa::pellix::api5::IPellixController;
namespace fs = std::filesystem;

// Gives each test its own bus, data folders and recording script, and points the controller at
// them through environment variables. Tests write desktop entries with entry(), attach RawPeer
// connections to act as running applications, then question the controller. The variables belong
// to the whole process, so they are set before the instance is taken and cleared after it is
// released.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon.running());
        ::setenv("PELLIX_BUS_ADDRESS", daemon.address().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (fs::path(data.path()) / "home").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (fs::path(data.path()) / "system").c_str(), 1);
        // writeFile does not create folders, so every folder a test writes to must exist first.
        // The suite subfolder lets a test place an entry below the top level.
        fs::create_directories(fs::path(data.path()) / "home/applications/suite");
        fs::create_directories(fs::path(data.path()) / "system/applications");
        fs::create_directories(fs::path(data.path()) / "bin");
        // The program writes each argument it gets on a line of its own, into a file that it
        // renames into place once complete: a reader never sees part of it.
        program = (fs::path(data.path()) / "bin/record-args").string();
        writeFile(program,
                  "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.part\"\n"
                  "mv \"$0.part\" \"$0.out\"\n");
        ::chmod(program.c_str(), 0755);
        ASSERT_EQ(IPellixController::GetInstance(&controller), 0);
    }
    void TearDown() override {
        IPellixController::ReleaseInstance();
        // Later tests in this process must not inherit paths to a folder that is about to be
        // removed.
        for (const char* name : {"PELLIX_BUS_ADDRESS", "XDG_DATA_HOME", "XDG_DATA_DIRS"}) ::unsetenv(name);
    }
    void writeFile(const std::string& path, const std::string& content) {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before the next call reads or runs it.
        std::ofstream(path) << content;
    }
    // The body follows the common header directly, so each key in it needs its own newline.
    void entry(const std::string& relative, const std::string& body) {
        writeFile((fs::path(data.path()) / relative).string(), "[Desktop Entry]\nType=Application\nName=T\n" + body);
    }
    // The text is copied before it goes back to the controller through ReleaseAppPath. "(none)"
    // keeps a refused query distinct from an empty path.
    std::string path(const char* appId) {
        char* text = nullptr;
        if (!controller->GetAppPath(appId, &text)) return "(none)";
        std::string result = text;
        controller->ReleaseAppPath(text);
        return result;
    }

    // The daemon and the folder outlive TearDown, because gtest destroys the fixture afterwards.
    BusDaemon daemon;
    TempFolder data;
    std::string program;
    IPellixController* controller = nullptr;
};

TEST_F(ControllerTest, FindsInstalledApplicationsByTheirAppIdKey) {
    entry("home/applications/suite/editor.desktop", "Exec=" + program + " %F\nX-Pellix-AppId=Editor\n");
    entry("system/applications/viewer.desktop",
          "Exec=" + program + "\nPath=/opt/viewer\nX-Pellix-AppId=Viewer\n");
    entry("system/applications/hidden.desktop", "Exec=" + program + "\nHidden=true\nX-Pellix-AppId=Hidden\n");
    entry("system/applications/broken.desktop", "Exec=/no/such/program\nX-Pellix-AppId=Broken\n");
    entry("system/applications/other.desktop", "Exec=" + program + "\n");

    EXPECT_TRUE(controller->IsAppInstalled("Editor"));
    // Without a Path key the answer is the folder of the program, here bin; with one, as for
    // Viewer below, it is the Path value, even though that folder is not created here.
    EXPECT_EQ(path("Editor"), fs::path(program).parent_path().string());
    EXPECT_TRUE(controller->IsAppInstalled("Viewer"));
    EXPECT_EQ(path("Viewer"), "/opt/viewer");
    for (const char* missing : {"Hidden", "Broken", "editor", "", "Nothing"}) {
        EXPECT_FALSE(controller->IsAppInstalled(missing)) << missing;
        EXPECT_EQ(path(missing), "(none)") << missing;
    }
}

// Both files have the id app.desktop, so the user's one wins even though it carries no app id, and
// the key in the system file is never found.
TEST_F(ControllerTest, AnEntryInTheUserFolderHidesTheSystemOneOfTheSameId) {
    entry("home/applications/app.desktop", "Exec=" + program + "\n");
    entry("system/applications/app.desktop", "Exec=" + program + "\nX-Pellix-AppId=Shadowed\n");
    EXPECT_FALSE(controller->IsAppInstalled("Shadowed"));
}

TEST_F(ControllerTest, LaunchPassesTheParametersAsOneLiteralArgument) {
    entry("home/applications/rec.desktop", "Exec=" + program + " --first %u\nX-Pellix-AppId=Rec\n");
    // The script names its output after its own path, so it appears beside the program as
    // record-args.out.
    const fs::path out = program + ".out";
    const fs::path pwned = fs::current_path() / "pwned";
    ASSERT_TRUE(controller->LaunchApp("Rec", true, "; touch pwned $(id) \"q\""));
    // The program runs in a process of its own, so its output may appear only after LaunchApp has
    // returned.
    ASSERT_TRUE(waitFor([&] { return fs::exists(out); }));
    std::ifstream in(out);
    std::string first, second, third;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first, "--first");
    EXPECT_EQ(second, "; touch pwned $(id) \"q\"");
    // A third line would mean that the parameters had been split into several arguments.
    EXPECT_FALSE(std::getline(in, third));
    EXPECT_FALSE(fs::exists(pwned));
    EXPECT_FALSE(controller->LaunchApp("NotInstalled", true, ""));
}

TEST_F(ControllerTest, WithoutTheOptionARunningApplicationIsNotStartedAgain) {
    entry("home/applications/rec.desktop", "Exec=" + program + "\nX-Pellix-AppId=Rec\n");
    RawPeer peer(daemon.address());
    peer.attach("Rec", "1.0");
    // The call reports success although it starts nothing, because the application is already
    // attached.
    EXPECT_TRUE(controller->LaunchApp("Rec", false, "x"));
    // There is no event to wait for when nothing should happen; the pause gives a wrongly started
    // script time to leave its file.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(program + ".out"));
}

TEST_F(ControllerTest, RunningApplicationsAndTheirProcessIdComeFromTheBus) {
    EXPECT_FALSE(controller->IsAppRunning("Peer"));
    EXPECT_EQ(controller->GetProcessId("Peer"), 0);
    RawPeer peer(daemon.address());
    peer.attach("Peer", "2.0");
    EXPECT_TRUE(controller->IsAppRunning("Peer"));
    // "Pee" is only the beginning of an attached app id, and a partial match must not count.
    EXPECT_FALSE(controller->IsAppRunning("Pee"));
    // The peer is a connection opened by this test, so the process id the bus reports is the
    // test's own.
    EXPECT_EQ(controller->GetProcessId("Peer"), static_cast<int>(::getpid()));
    peer.detach();
    EXPECT_FALSE(controller->IsAppRunning("Peer"));
}

// Any connection may take a name that spells another connection; the dispatcher does not count
// it as attached, and neither does the controller: no running application, no process id, and
// a launch without the option still starts the program.
TEST_F(ControllerTest, ANameThatSpellsAnotherConnectionIsNotARunningApplication) {
    entry("home/applications/rec.desktop", "Exec=" + program + "\nX-Pellix-AppId=Rec\n");
    RawPeer victim(daemon.address());
    RawPeer squatter(daemon.address());
    // The bus grants this well-formed name; only the unique name spelled inside it, the victim's,
    // disagrees with the connection that owns it.
    ASSERT_TRUE(squatter.takeName(bus::endpointName({"Rec", "1.0", victim.uniqueName(), bus::newEndpointToken()})));
    EXPECT_FALSE(controller->IsAppRunning("Rec"));
    EXPECT_EQ(controller->GetProcessId("Rec"), 0);
    EXPECT_TRUE(controller->LaunchApp("Rec", false, "started"));
    ASSERT_TRUE(waitFor([&] { return fs::exists(program + ".out"); }));
    // The same name spelling its owner counts.
    squatter.attach("Rec", "1.0");
    EXPECT_TRUE(controller->IsAppRunning("Rec"));
    EXPECT_EQ(controller->GetProcessId("Rec"), static_cast<int>(::getpid()));
}

// The controller was obtained while the first daemon ran. With that bus gone a query answers
// false, and once the variable names the new daemon the same instance must find the peer there,
// without being released and taken again.
TEST_F(ControllerTest, QueriesReconnectAfterTheBusCameBack) {
    daemon.kill();
    EXPECT_FALSE(controller->IsAppRunning("Peer"));
    // This daemon is local to the test and ends before TearDown, so the instance is then released
    // with neither bus alive.
    BusDaemon next;
    ASSERT_TRUE(next.running());
    ::setenv("PELLIX_BUS_ADDRESS", next.address().c_str(), 1);
    RawPeer peer(next.address());
    peer.attach("Peer", "1");
    EXPECT_TRUE(controller->IsAppRunning("Peer"));
}

}  // namespace
}  // namespace pellix::itest
