// The wrapper's own log file under Wine, written by child processes of this program that load
// PellixWrapper.dll without a host log callback.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include "host_support.h"
#include "pellix/pellix_wrapper.h"

namespace pellix::windows_test {
namespace {

// Starts child processes that log through the wrapper, then reads the file they share and picks
// out a child's lines by the id of its main thread. Each test first points TMP and TEMP to a new
// folder, then prepares what the children shall meet there, such as a held mutex, a closed gate or
// a full file, and starts them last. The checks cover the beginning of the file, waiting for the
// named mutex, lines lost under load, creation by many processes at once and the roll-over.
constexpr DWORD kChildTimeoutMs = 30000;

// The folder must end in a backslash, since none is added here.
std::wstring logPathIn(const std::wstring& tempFolder) {
    return tempFolder + L"Brimwell\\Orlo\\Tolvane.log";
}

// The lines of one thread: everything after " | <thread id> | ".
std::vector<std::wstring> messagesOf(const std::vector<std::wstring>& lines, DWORD threadId) {
    // The separators on both sides keep an id such as 12 from matching inside 1234. Lines without
    // the marker are left out, and the order of the file is kept.
    const std::wstring marker = L" | " + std::to_wstring(threadId) + L" | ";
    std::vector<std::wstring> messages;
    for (const auto& line : lines) {
        const size_t at = line.find(marker);
        if (at != std::wstring::npos) messages.push_back(line.substr(at + marker.size()));
    }
    return messages;
}

// "12/19/24 14:03:07:042 | [" at the start: the line was written whole.
bool startsLikeALine(const std::wstring& line) {
    // In the shape d stands for any digit and every other character for itself.
    static const wchar_t kShape[] = L"dd/dd/dd dd:dd:dd:ddd | [";
    // The loop reads one character of the line for each of the 25 in the shape, so shorter lines
    // are turned away first.
    if (line.size() < wcslen(kShape)) return false;
    for (size_t i = 0; kShape[i] != L'\0'; ++i) {
        if (kShape[i] == L'd' ? !iswdigit(line[i]) : line[i] != kShape[i]) return false;
    }
    return true;
}

// A named kernel mutex held by this test under the log file's bare name.
class HeldLogMutex {
public:
    // Created without an owner and then taken by waiting: CreateMutexW ignores a wish for
    // ownership when the mutex already exists.
    HeldLogMutex() : handle_(CreateMutexW(nullptr, FALSE, L"Tolvane.log")) {
        held_ = handle_ != nullptr && WaitForSingleObject(handle_, 5000) == WAIT_OBJECT_0;
    }
    ~HeldLogMutex() {
        release();
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    bool held() const { return held_; }
    // May be called early in a test and again by the destructor; held_ turns the second call into
    // nothing. It has to run on the thread that took the mutex, because Windows lets only the
    // owner release it.
    void release() {
        if (held_) ReleaseMutex(handle_);
        held_ = false;
    }

private:
    HANDLE handle_;
    bool held_ = false;
};

// Each test works in a temporary folder of its own, handed to its children as TMP, never in the
// user's own.
class WindowsFileLog : public ::testing::Test {
protected:
    // Must come before the first child is started, since a child gets its copy of the environment
    // at that moment. Both variables are set, because Windows looks at TMP first and at TEMP after
    // it.
    void useOwnTempFolder(const std::wstring& tag) {
        temp_ = freshTempFolder(tag);
        tmp_ = std::make_unique<ScopedEnv>(L"TMP", temp_);
        tempVar_ = std::make_unique<ScopedEnv>(L"TEMP", temp_);
    }

    void TearDown() override {
        tmp_.reset();
        tempVar_.reset();
        // An empty temp_ means that no folder was set up, and nothing must be removed then.
        if (!temp_.empty()) removeTree(temp_);
    }

    std::wstring temp_;
    std::unique_ptr<ScopedEnv> tmp_;
    std::unique_ptr<ScopedEnv> tempVar_;
};

TEST_F(WindowsFileLog, WithoutHostCallbackWritesTolvaneLogInTheUsersTempFolder) {
    useOwnTempFolder(L"default");
    const std::wstring path = logPathIn(systemTempFolder());
    // The command gives the application id and the number of payloads. They are numbered from 0,
    // so a single one ends in "-0".
    Child child(L"log default.app 1");
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.wait(kChildTimeoutMs), 0);

    const auto bytes = readBytes(path);
    ASSERT_GE(bytes.size(), 2u) << "no log file at the expected path";
    // FF FE is the byte order mark of UTF-16 in little-endian order.
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
    const auto lines = readUtf16Lines(path);
    const auto messages = messagesOf(lines, child.mainThreadId());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), L"Logger initialized.");
    EXPECT_NE(std::find(messages.begin(), messages.end(), L"Pellix interface initialized."),
              messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), L"Payload: default.app-0"),
              messages.end());
    for (const auto& line : lines) {
        // Only lines of the child's main thread are held to the shape.
        if (line.find(L" | " + std::to_wstring(child.mainThreadId()) + L" | ") == std::wstring::npos) {
            continue;
        }
        EXPECT_TRUE(startsLikeALine(line)) << std::string(line.begin(), line.end());
    }
}

TEST_F(WindowsFileLog, AnotherProcessWaitsForTheNamedMutexThenWrites) {
    useOwnTempFolder(L"mutex-wait");
    HeldLogMutex mutex;
    ASSERT_TRUE(mutex.held());
    Child child(L"log waiting.app 1");
    ASSERT_TRUE(child.started());
    // Gives the child time to start and to meet the mutex. The pause has to stay well below the
    // two seconds of the next test, after which a process gives up and writes nothing.
    Sleep(800);
    EXPECT_TRUE(messagesOf(readUtf16Lines(logPathIn(temp_)), child.mainThreadId()).empty())
        << "the child wrote while the mutex was held";
    // Released before the wait for the child, which could not write its lines otherwise.
    mutex.release();
    ASSERT_EQ(child.wait(kChildTimeoutMs), 0);

    const auto messages = messagesOf(readUtf16Lines(logPathIn(temp_)), child.mainThreadId());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), L"Logger initialized.");
    EXPECT_EQ(messages.back(), L"Payload: waiting.app-0");
}

TEST_F(WindowsFileLog, MutexHeldPastTwoSecondsLeavesTheOtherProcessSilent) {
    useOwnTempFolder(L"mutex-timeout");
    HeldLogMutex mutex;
    ASSERT_TRUE(mutex.held());
    Child child(L"log silenced.app 3");
    ASSERT_TRUE(child.started());
    // The mutex is held until the child has ended, so no wait of the child can succeed. It still
    // exits with 0: a log that cannot be written does not make its calls fail.
    ASSERT_EQ(child.wait(kChildTimeoutMs), 0);
    mutex.release();
    EXPECT_TRUE(messagesOf(readUtf16Lines(logPathIn(temp_)), child.mainThreadId()).empty());
}

// "N log line(s) are missing before this one: ..." gives N; 0 for any other message.
unsigned long lostLinesTold(const std::wstring& message) {
    size_t digits = 0;
    while (digits < message.size() && iswdigit(message[digits])) ++digits;
    // Nine is the length of " log line", so the singular and the plural both pass. A message "3
    // log lines are missing before this one: ..." gives 3.
    if (digits == 0 || message.compare(digits, 9, L" log line") != 0) return 0;
    if (message.find(L" missing before this one: ", digits) == std::wstring::npos) return 0;
    return std::stoul(message.substr(0, digits));
}

// The thread id and the message of a line: the fields after the eighth and the ninth " | ".
bool splitLine(const std::wstring& line, DWORD& thread, std::wstring& message) {
    // Each round steps over one separator of three characters; after eight of them at stands on
    // the thread id. The message is everything behind the next separator and may contain
    // separators itself.
    size_t at = 0;
    for (int field = 0; field < 8; ++field) {
        at = line.find(L" | ", at);
        if (at == std::wstring::npos) return false;
        at += 3;
    }
    const size_t end = line.find(L" | ", at);
    // An empty id is refused here because std::stoul throws when it finds no digits.
    if (end == std::wstring::npos || end == at) return false;
    thread = static_cast<DWORD>(std::stoul(line.substr(at, end - at)));
    message = line.substr(end + 3);
    return true;
}

// Under any load: each writer's payloads whole and in order, and every one missing told by a
// lost-lines line before the writer's next payload (the child confirms its last line). The
// line telling a loss is the next one the process writes, maybe on another of its threads:
// a loss told on a thread that is no writer's main thread counts for every writer.
TEST_F(WindowsFileLog, ConcurrentProcessesWriteWholeLinesInOrder) {
    useOwnTempFolder(L"concurrent");
    constexpr int kWriters = 3, kMessages = 150;
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < kWriters; ++i) {
        // The dash takes the place where the test of processes starting together passes the name
        // of its gate.
        children.push_back(std::make_unique<Child>(L"log writer" + std::to_wstring(i) + L".app " +
                                                   std::to_wstring(kMessages) + L" - confirm"));
        ASSERT_TRUE(children.back()->started());
    }
    for (auto& child : children) ASSERT_EQ(child->wait(kChildTimeoutMs * 3), 0);

    // For each writer: the payload number expected next, the lines reported lost since its last
    // payload, and whether its end line was seen.
    int next[kWriters] = {};
    unsigned long told[kWriters] = {};
    bool ended[kWriters] = {};
    for (const auto& line : readUtf16Lines(logPathIn(temp_))) {
        ASSERT_TRUE(startsLikeALine(line)) << std::string(line.begin(), line.end());
        DWORD thread = 0;
        std::wstring message;
        ASSERT_TRUE(splitLine(line, thread, message)) << std::string(line.begin(), line.end());
        // Stays -1 for a line from a thread that is no writer's main thread.
        int writer = -1;
        for (int i = 0; i < kWriters; ++i) {
            if (children[i]->mainThreadId() == thread) writer = i;
        }
        const unsigned long lost = lostLinesTold(message);
        for (int i = 0; i < kWriters; ++i) {
            if (writer == i || writer < 0) told[i] += lost;
        }
        if (writer < 0 || ended[writer]) continue;
        const std::wstring prefix = L"Payload: writer" + std::to_wstring(writer) + L".app-";
        if (message.rfind(prefix, 0) != 0) continue;
        const std::wstring rest = message.substr(prefix.size());
        // The end line counts as number 150, one past the last payload 149, so a loss just before
        // the end shows as a gap as well. With 148 expected next, the end gives 150 - 148 = 2
        // payloads that must have been told.
        const int n = rest == L"end" ? kMessages : std::stoi(rest);
        // Has to hold before the subtraction below, where a negative difference would turn into a
        // huge unsigned number.
        ASSERT_GE(n, next[writer]) << "writer " << writer << ": out of order or twice";
        // At most, not exactly: the lines told as lost may include some that were no payloads or
        // belonged to another writer.
        EXPECT_LE(static_cast<unsigned long>(n - next[writer]), told[writer])
            << "writer " << writer << ": payloads " << next[writer] << " to " << n - 1
            << " missing and not told";
        ended[writer] = rest == L"end";
        next[writer] = n + 1;
        // A report covers only the gap before this payload and must not excuse a later one.
        told[writer] = 0;
    }
    for (int i = 0; i < kWriters; ++i) EXPECT_TRUE(ended[i]) << "writer " << i;
}

// Many processes starting at the same moment: none is shut out by another's start-up check,
// and none takes the file that another is creating for unmarked and moves it aside.
TEST_F(WindowsFileLog, ProcessesStartingTogetherAllLogIntoOneMarkedFile) {
    useOwnTempFolder(L"together");
    constexpr int kChildren = 20, kRounds = 2;
    const std::wstring folder = temp_ + L"Brimwell\\Orlo";
    for (int round = 0; round < kRounds; ++round) {
        // The process id and the round make the name unique, so no child can find a gate that was
        // already opened.
        const std::wstring gateName = L"pellix-test-gate-" + std::to_wstring(GetCurrentProcessId()) +
                                      L"-" + std::to_wstring(round);
        // Manual-reset, so one SetEvent lets all 20 children through, including any that reach the
        // gate later.
        HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, gateName.c_str());
        ASSERT_NE(gate, nullptr);
        std::vector<std::unique_ptr<Child>> children;
        for (int i = 0; i < kChildren; ++i) {
            children.push_back(std::make_unique<Child>(L"log start" + std::to_wstring(i) +
                                                       L".app 2 " + gateName + L" confirm"));
            ASSERT_TRUE(children.back()->started());
        }
        SetEvent(gate);
        for (auto& child : children) EXPECT_EQ(child->wait(kChildTimeoutMs * 3), 0);
        CloseHandle(gate);

        const auto bytes = readBytes(logPathIn(temp_));
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_TRUE(bytes[0] == 0xFF && bytes[1] == 0xFE) << "round " << round;
        WIN32_FIND_DATAW entry;
        // The blank before the star leaves out Tolvane.log itself and finds only files with
        // something added to the name.
        HANDLE search = FindFirstFileW((folder + L"\\Tolvane *").c_str(), &entry);
        EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a dated side file in round " << round;
        if (search != INVALID_HANDLE_VALUE) FindClose(search);
        const auto lines = readUtf16Lines(logPathIn(temp_));
        for (int i = 0; i < kChildren; ++i) {
            const auto messages = messagesOf(lines, children[i]->mainThreadId());
            // The end line shows that a child logged right up to its last message; having started
            // is not enough.
            const std::wstring end = L"Payload: start" + std::to_wstring(i) + L".app-end";
            EXPECT_NE(std::find(messages.begin(), messages.end(), end), messages.end())
                << "child " << i << " of round " << round;
        }
        if (::testing::Test::HasFailure()) break;
        // The next round must find no file, because creating it together is what is being tested.
        DeleteFileW(logPathIn(temp_).c_str());
    }
}

// The Windows version this process is told, named as the log header names it.
std::wstring reportedWindowsName(DWORD major, DWORD minor) {
    struct Row {
        DWORD major, minor;
        const wchar_t* name;
    };
    static const Row kRows[] = {{5, 1, L"Windows XP"}, {6, 0, L"Windows Vista"},
                                {6, 1, L"Windows 7"},  {6, 2, L"Windows 8"},
                                {6, 3, L"Windows 8.1"}};
    // Version 10 is matched without its minor number. The rows need both numbers, and a pair found
    // in none of them is UNKNOWN.
    if (major == 10) return L"Windows 10";
    for (const auto& row : kRows) {
        if (row.major == major && row.minor == minor) return row.name;
    }
    return L"UNKNOWN";
}

TEST_F(WindowsFileLog, RollOverWritesTheHeaderWithTheRegistryLocaleAndTheWindowsVersion) {
    useOwnTempFolder(L"rollover");
    const std::wstring folder = temp_ + L"Brimwell\\Orlo";
    // CreateDirectoryW makes one level at a time, so the parent comes first.
    CreateDirectoryW((temp_ + L"Brimwell").c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    {
        // A marked file exactly at the 50 MiB limit of level 10.
        HANDLE file = CreateFileW(logPathIn(temp_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        const unsigned char bom[] = {0xFF, 0xFE};
        WriteFile(file, bom, 2, &written, nullptr);
        LARGE_INTEGER size{};
        // 50 * 1024 * 1024 bytes. Moving the file pointer there and setting the end gives the file
        // its full size without writing the contents.
        size.QuadPart = 52428800;
        SetFilePointerEx(file, size, nullptr, FILE_BEGIN);
        SetEndOfFile(file);
        CloseHandle(file);
    }
    ASSERT_EQ(runSystemCommand(L"reg.exe add \"HKCU\\Software\\Tamsa\\Molvi\" /v BrimLangPref "
                               L"/t REG_SZ /d xx_WINE /f"),
              0);
    Child child(L"log rolled.app 1");
    ASSERT_TRUE(child.started());
    const long exitCode = child.wait(kChildTimeoutMs);
    // Deleted before the exit code is checked, so a child that failed does not leave the value in
    // the registry.
    runSystemCommand(L"reg.exe delete \"HKCU\\Software\\Tamsa\\Molvi\" /v BrimLangPref /f");
    ASSERT_EQ(exitCode, 0);

    OSVERSIONINFOEXW version{};
    // GetVersionExW reads this field to learn which of its two structures it was given, so it must
    // be set before the call.
    version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version)));
#pragma GCC diagnostic pop
    // True for a 32-bit process on 64-bit Windows, so the expected "Bit" line names the system and
    // not the process.
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);

    const auto messages = messagesOf(readUtf16Lines(logPathIn(temp_)), child.mainThreadId());
    const std::wstring stars(78, L'*');
    const std::vector<std::wstring> expected = {
        stars,
        L"Bit: " + std::wstring(wow64 ? L"64" : L"32"),
        L"OS Build Version: " + std::to_wstring(version.dwBuildNumber),
        L"OS Locale: xx_WINE",
        L"OS Name: " + reportedWindowsName(version.dwMajorVersion, version.dwMinorVersion),
        L"OS Version: " + std::to_wstring(version.dwMajorVersion) + L"." +
            std::to_wstring(version.dwMinorVersion) + L"." +
            std::to_wstring(version.wServicePackMajor),
        L"PellixWrapper Version: " PELLIX_WRAPPER_VERSION,
        stars,
    };
    // The eight header lines must be followed by at least one more, the child's ordinary logging.
    ASSERT_GE(messages.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(messages[i], expected[i]) << "header line " << i;
    }
    // The full file was copied aside under its dated name first.
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"\\Tolvane 2*.log").c_str(), &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    // The copy has the whole 50 MiB, so nothing was cut off. The low half of the size is enough
    // for a file below 4 GiB.
    EXPECT_EQ(entry.nFileSizeLow, 52428800u);
}

}  // namespace
}  // namespace pellix::windows_test
