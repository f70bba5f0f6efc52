// initializePellix without a host log callback: the process's one file target and Logger, set up
// while other threads log, and reused by every later set-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "host_log/host_text.h"
#include "logging/log_target_base.h"
#include "logging/log_target_registry.h"
#include "pellix/pellix_wrapper.h"
#include "support/scripted_broker.h"
#include "unit/filelog/filelog_fixture.h"
#include "unit/filelog/system/test_system.h"

namespace pellix::testing {
namespace {

// The file target lives as long as the process, so the whole program logs into one private
// log folder, chosen before the first set-up.
class PrivateLogFolder : public ::testing::Environment {
public:
    void SetUp() override {
        root_ = test_system::makePrivateFolder();
        for (const std::string& name : test_system::logFolderVariables()) {
            saved_.emplace_back(name, test_system::environmentValue(name));
            test_system::setEnvironmentValue(name, u8(pathText(root_)));
        }
    }
    void TearDown() override {
        // Windows deletes no folder holding an open file.
        for (vovo::LogTargetBase* target :
             vovo::LogTargetRegistry::instance().targetsOf(u"PellixWrapper"))
            target->close();
        for (const auto& [name, value] : saved_) test_system::setEnvironmentValue(name, value);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::filesystem::path logFile() const {
        return root_ / "Brimwell" / "Orlo" / "Tolvane.log";
    }

private:
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

PrivateLogFolder* const folder =
    static_cast<PrivateLogFolder*>(::testing::AddGlobalTestEnvironment(new PrivateLogFolder));

size_t linesEndingWith(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.ends_with(" | " + text);
    }));
}

#ifdef _WIN32
// The process's open handles; nullopt where the system does not count them.
std::optional<size_t> openDescriptors() {
    DWORD count = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &count) || count == 0) return std::nullopt;
    return static_cast<size_t>(count);
}
#else
// The process's open descriptors; nullopt where the system does not list them.
std::optional<size_t> openDescriptors() {
    std::error_code error;
    std::filesystem::directory_iterator it("/proc/self/fd", error);
    if (error) return std::nullopt;
    return static_cast<size_t>(std::distance(it, std::filesystem::directory_iterator()));
}
#endif

HostMessage messageTo(const char* appId) {
    return HostMessage{hostText(u"pellix.SuiteMessage.test"), hostText(u"{}"), appId, "", false};
}

TEST(FileLoggingSetUp, CyclesOfSetUpAndCloseKeepOneTargetAndWriteEachLineOnce) {
    constexpr size_t kCycles = 200;
    ScriptedDispatcher::script().reset();
    ASSERT_EQ(initializePellix(nullptr, "Host.App", nullptr), 0);  // the target exists now
    closePellix();
    const size_t before = readLines(folder->logFile()).size();
    const std::optional<size_t> descriptors = openDescriptors();

    for (size_t i = 0; i < kCycles; ++i) {
        ASSERT_EQ(initializePellix(nullptr, "Host.App", nullptr), 0);
        closePellix();
    }
    ASSERT_EQ(initializePellix(nullptr, "Host.App", nullptr), 0);
    auto cycles = readLines(folder->logFile());
    HostMessage message = messageTo("Other.App");
    sendMessage(&message);
    closePellix();

    EXPECT_EQ(vovo::LogTargetRegistry::instance().targetsOf(u"PellixWrapper").size(), 1u);
    // A file per set-up would add kCycles; the system's own descriptors (Wine's) come and go.
    if (const std::optional<size_t> after = openDescriptors(); descriptors && after) {
        EXPECT_LT(*after, *descriptors + kCycles / 4) << "before: " << *descriptors;
    }
    auto lines = readLines(folder->logFile());
    ASSERT_GT(lines.size(), cycles.size()) << "the send logged nothing";
    // The send's lines, without their timestamps: each is there once.
    std::vector<std::string> sendLines(lines.begin() + static_cast<std::ptrdiff_t>(cycles.size()),
                                       lines.end());
    for (std::string& line : sendLines) line.erase(0, line.find(" | "));
    std::sort(sendLines.begin(), sendLines.end());
    EXPECT_EQ(std::adjacent_find(sendLines.begin(), sendLines.end()), sendLines.end())
        << "a line written more than once";
    cycles.erase(cycles.begin(), cycles.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(linesEndingWith(cycles, "Logger initialized."), kCycles + 1);
    EXPECT_EQ(linesEndingWith(cycles, "Pellix interface initialized."), kCycles + 1);
}

// Set-ups without a callback race with threads that send, and so log: nobody crashes, every
// thread's lines keep arriving, and the process still has one file target.
TEST(ConcurrencyFileLoggingSetUp, SetUpsWithoutACallbackWhileOtherThreadsSendAndLog) {
    constexpr int kInitializers = 4, kSenders = 4, kInitsEach = 25;
    ScriptedDispatcher::script().reset();
    std::atomic<int> initializersLeft{kInitializers};
    std::atomic<int> sends{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kSenders; ++i) {
        threads.emplace_back([&] {
            HostMessage message = messageTo("Other.App");
            while (initializersLeft.load() > 0 || sends.load() < 100) {
                sendMessage(&message);
                sends.fetch_add(1);
            }
        });
    }
    for (int i = 0; i < kInitializers; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < kInitsEach; ++n) EXPECT_EQ(initializePellix(nullptr, "Host.App", nullptr), 0);
            initializersLeft.fetch_sub(1);
        });
    }
    for (std::thread& thread : threads) thread.join();
    closePellix();

    EXPECT_EQ(vovo::LogTargetRegistry::instance().targetsOf(u"PellixWrapper").size(), 1u);
    const auto lines = readLines(folder->logFile());
    EXPECT_GE(linesEndingWith(lines, "Logger initialized."),
              static_cast<size_t>(kInitializers * kInitsEach));
}

// Short-lived threads that send, and so log, beside long-lived ones that do the same: what each
// short one kept of its own (its line buffers, its last line's head, the message type's text)
// goes with it when it ends, and the heap stays sound for the threads still running.
TEST(ConcurrencyFileLoggingSetUp, ThreadsThatLogAndEndLeaveTheHeapSound) {
    constexpr int kLongLived = 4, kSpawners = 4, kShortLivedEach = 150;
    ScriptedDispatcher::script().reset();
    ASSERT_EQ(initializePellix(nullptr, "Host.App", nullptr), 0);
    std::atomic<int> spawnersLeft{kSpawners};
    std::atomic<int> shortSends{0};
    const auto send = [] {
        HostMessage message = messageTo("Other.App");
        sendMessage(&message);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kLongLived; ++i) {
        threads.emplace_back([&] {
            while (spawnersLeft.load() > 0) send();
        });
    }
    for (int i = 0; i < kSpawners; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < kShortLivedEach; ++n) {
                std::thread([&] {
                    send();
                    shortSends.fetch_add(1);
                }).join();
            }
            spawnersLeft.fetch_sub(1);
        });
    }
    for (std::thread& thread : threads) thread.join();
    closePellix();
    EXPECT_EQ(shortSends.load(), kSpawners * kShortLivedEach);
    ASSERT_EQ(initializePellix(nullptr, "Host.App", nullptr), 0);  // the process goes on
    closePellix();
}

}  // namespace
}  // namespace pellix::testing
