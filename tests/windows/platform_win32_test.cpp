// What the Win32 platform layer adds to the shared behaviour: share modes of the log file, the
// kernel mutex's abandonment, the registry preference, the marker files in GetTempPathW's folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "filelog/log_target_default.h"
#include "platform/platform.h"

namespace {

using pellix::platform::NamedMutex;
using pellix::platform::Platform;

// Copies unit by unit: wchar_t has 16 bits on Windows, so a surrogate pair passes through as its
// two halves.
std::u16string u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

// A fresh folder below GetTempPathW's, made the temporary folder (TMP, TEMP) for the test.
class OwnTempFolder {
public:
    // The process id keeps test runs side by side apart, the tag keeps the tests of one run apart.
    // The backslash at the end belongs to folder_, so callers append a file name directly.
    explicit OwnTempFolder(const wchar_t* tag) {
        wchar_t base[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, base);
        folder_ = std::wstring(base) + L"pellix-" + tag + L"-" +
                  std::to_wstring(GetCurrentProcessId()) + L"\\";
        CreateDirectoryW(folder_.c_str(), nullptr);
        // Read before the two calls below overwrite them; the destructor puts these values back.
        previousTmp_ = read(L"TMP");
        previousTemp_ = read(L"TEMP");
        SetEnvironmentVariableW(L"TMP", folder_.c_str());
        SetEnvironmentVariableW(L"TEMP", folder_.c_str());
    }
    ~OwnTempFolder() {
        SetEnvironmentVariableW(L"TMP", previousTmp_.c_str());
        SetEnvironmentVariableW(L"TEMP", previousTemp_.c_str());
        // With an error code remove_all reports a failure instead of throwing, and an exception
        // that left a destructor would end the test program.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::wstring& path() const { return folder_; }
    void createFile(const std::wstring& name) {
        HANDLE file = CreateFileW((folder_ + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        CloseHandle(file);
    }

private:
    // The buffer starts as empty text, which is what an unset variable reads as.
    static std::wstring read(const wchar_t* name) {
        wchar_t value[MAX_PATH + 1] = L"";
        GetEnvironmentVariableW(name, value, MAX_PATH + 1);
        return value;
    }
    std::wstring folder_;
    std::wstring previousTmp_;
    std::wstring previousTemp_;
};

// GetTempPathW looks at TMP first and TEMP after it, so the folder set by OwnTempFolder is the one
// expected here, with the backslash at its end.
TEST(WindowsPlatform, TempFolderIsGetTempPathWithItsBackslash) {
    OwnTempFolder temp(L"tempfolder");
    Platform platform;
    EXPECT_EQ(platform.tempFolder(), u16(temp.path()));
}

// The start-up check of a starting process must not shut out one that opens the file for
// writing at that moment, nor fail itself on a file that others write.
TEST(WindowsPlatform, TheStartUpCheckReadsAFileThatOthersHoldForSharedWriting) {
    OwnTempFolder temp(L"sharing");
    Platform platform;
    const std::u16string path = u16(temp.path() + L"shared.log");
    ASSERT_TRUE(platform.createWithContent(path, "\xFF\xFE", 2));
    const auto writer = platform.openForAppend(path);
    ASSERT_NE(writer, pellix::platform::kNoFile);
    // A second handle for appending while the first is open succeeds only if both opens share
    // writing.
    const auto second = platform.openForAppend(path);
    EXPECT_NE(second, pellix::platform::kNoFile);
    char bytes[2] = {};
    // This read takes the path, not a handle, while both writers are still open: an open that did
    // not share writing would end in a sharing violation.
    EXPECT_EQ(platform.readFirstBytes(path, bytes, 2), 2);
    EXPECT_EQ(std::string(bytes, 2), "\xFF\xFE");
    platform.closeFile(second);
    platform.closeFile(writer);
    platform.deleteFile(path);
}

TEST(WindowsPlatform, CreatingWithContentNeverReplacesAndLeavesNothingAside) {
    OwnTempFolder temp(L"create");
    Platform platform;
    const std::u16string path = u16(temp.path() + L"made.log");
    ASSERT_TRUE(platform.createWithContent(path, "\xFF\xFE", 2));
    EXPECT_FALSE(platform.createWithContent(path, "other", 5));
    char bytes[8] = {};
    // The buffer holds more than either content, so the count tells them apart: 2 is the first
    // content, 5 would be the second.
    EXPECT_EQ(platform.readFirstBytes(path, bytes, sizeof bytes), 2);
    EXPECT_EQ(platform.listFolder(u16(temp.path()), u"").size(), 1u) << "no file left aside";
    platform.deleteFile(path);
}

// A Windows mutex belongs to a thread. When its owner ends without releasing it, the next wait
// gets the mutex and is told that it was abandoned.
TEST(WindowsPlatform, MutexLeftByAnEndedThreadIsAbandonedAndHeldByTheWaiter) {
    Platform platform;
    // Named kernel objects are visible to other processes, so the process id keeps parallel runs
    // off each other's mutex.
    const std::u16string name = u"pellix-test-abandon-" + u16(std::to_wstring(GetCurrentProcessId()));
    auto mine = platform.openNamedMutex(name);
    ASSERT_NE(mine, nullptr);
    std::thread([&] {
        // Here theirs.release() gives up the smart pointer without destroying the object, whereas
        // mine->release() at the end releases the mutex itself.
        auto theirs = Platform().openNamedMutex(name);
        ASSERT_EQ(theirs->wait(1000), NamedMutex::WaitResult::Acquired);
        // Ends without releasing; the handle stays open.
        theirs.release();
    }).join();
    EXPECT_EQ(mine->wait(1000), NamedMutex::WaitResult::Abandoned);
    // Asked from another thread, because a mutex lets its owner in again: a wait on this thread
    // would succeed at once and prove nothing.
    std::thread([&] {
        EXPECT_EQ(Platform().openNamedMutex(name)->wait(50), NamedMutex::WaitResult::TimedOut);
    }).join();
    mine->release();
}

TEST(WindowsRegistry, LanguagePreferenceIsTheValueUpToItsFirstNul) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Tamsa\\Molvi", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The array has 5 + 1 + 4 characters and the literal's own terminator, 11 in all or 22 bytes;
    // the call below stores 20 of them, without that terminator.
    const wchar_t value[] = L"de_CH\0rest";  // stored without a final terminator
    RegSetValueExW(key, L"BrimLangPref", 0, REG_BINARY, reinterpret_cast<const BYTE*>(value),
                   sizeof value - sizeof(wchar_t));
    EXPECT_EQ(Platform().languagePreference(), u"de_CH");
    // The value must be gone before the last check, which expects empty text for a missing
    // preference.
    RegDeleteValueW(key, L"BrimLangPref");
    RegCloseKey(key);
    EXPECT_EQ(Platform().languagePreference(), u"");
}

TEST(WindowsPlatform, OsFactsComeFromTheVersionTestAndWow64) {
    const auto facts = Platform().osFacts();
    EXPECT_TRUE(facts.windows);
    EXPECT_GE(facts.major, 5u);
    // WOW64 means a 32-bit process on 64-bit Windows, so the expected "64" is the system's bitness
    // and not the process's.
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    EXPECT_EQ(facts.bitness, wow64 ? u"64" : u"32");
    // Asserted first, since the search below finds nothing in an empty text either and would pass.
    ASSERT_FALSE(facts.build.empty());
    EXPECT_EQ(facts.build.find_first_not_of(u"0123456789"), std::u16string::npos);
}

struct MarkerCase {
    const wchar_t* file;  // created in the temporary folder; "" for none
    int requested;
    int expected;
};

class WindowsLevelMarker : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(WindowsLevelMarker, InTheTemporaryFolderLowersTheRequestedLevel) {
    // Set up before the target exists, so that its search for marker files meets this folder and
    // not the machine's own.
    OwnTempFolder temp(L"marker");
    if (*GetParam().file != L'\0') temp.createFile(GetParam().file);
    vovo::LogTargetDefault target;
    target.setLogLevel(GetParam().requested);
    EXPECT_EQ(target.minLevel, GetParam().expected);
    if (*GetParam().file != L'\0') DeleteFileW((temp.path() + GetParam().file).c_str());
    RemoveDirectoryW(temp.path().c_str());
}

// A marker can only lower the level: VOVO.debug takes 30 down to 20, but tov.debug leaves 15 alone
// because it is already below 20.
INSTANTIATE_TEST_SUITE_P(Markers, WindowsLevelMarker,
                         ::testing::Values(MarkerCase{L"", 30, 30},
                                           MarkerCase{L"VOVO.trace", 30, 10},
                                           MarkerCase{L"VOVO.debug", 30, 20},
                                           MarkerCase{L"tov.trace", 40, 10},
                                           MarkerCase{L"tov.debug", 15, 15}),
                         // A name from the case, not its bytes: those hold a pointer.
                         [](const ::testing::TestParamInfo<MarkerCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // each name once: VOVO.trace with 30 becomes VOVO_trace_30, the case
                             // without a file NoMarker_30.
                             std::string name = *info.param.file == L'\0' ? "NoMarker" : "";
                             for (const wchar_t* c = info.param.file; *c != L'\0'; ++c) {
                                 name += iswalnum(*c) ? static_cast<char>(*c) : '_';
                             }
                             return name + "_" + std::to_string(info.param.requested);
                         });

}  // namespace
