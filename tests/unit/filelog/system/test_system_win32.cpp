/*
 * Gives the file log tests their Windows side: a private folder, access to environment variables,
 * and names tied to this process. Variable names and values arrive as UTF-8 and are converted to
 * UTF-16 for the system calls and back for the result. A test saves a variable with
 * environmentValue, changes it, and later hands the saved optional to setEnvironmentValue, where
 * nullopt removes the variable again.
 */
#include <windows.h>

#include <atomic>
#include <stdexcept>

#include "platform/win32/win32_text.h"
#include "unit/filelog/system/test_system.h"
#include "util/string_utils.h"

namespace pellix::testing::test_system {

using platform::fromWide;
using platform::wide;

// The user's temporary folder has an ACL of its own user; a folder made in it inherits that.
std::filesystem::path makePrivateFolder() {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path folder =
            base / ("pellix-filelog-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(GetTickCount()) + "-" + std::to_string(++counter));
        if (CreateDirectoryW(folder.c_str(), nullptr) != FALSE) return folder;
        // Another try helps only when the name is taken, because the counter changes it; other
        // errors end the loop and throw.
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("CreateDirectoryW failed");
}

// GetTempPathW reads TMP first, then TEMP.
std::vector<std::string> logFolderVariables() { return {"TMP", "TEMP"}; }

std::optional<std::string> environmentValue(const std::string& name) {
    std::u16string wideName = StringUtils::AsNative(name);
    // Without a buffer the call returns the size with the terminator, and the second call returns
    // the length without it: for "C:\T" 5, then 4. A variable set to an empty text gives 1 here,
    // so it is not mistaken for an unset one.
    DWORD size = GetEnvironmentVariableW(wide(wideName), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(wide(wideName), value.data(), size);
    return StringUtils::AsUtf8(fromWide(value.c_str(), size));
}

void setEnvironmentValue(const std::string& name, const std::optional<std::string>& value) {
    std::u16string wideName = StringUtils::AsNative(name);
    if (value) {
        std::u16string wideValue = StringUtils::AsNative(*value);
        SetEnvironmentVariableW(wide(wideName), wide(wideValue));
    } else {
        SetEnvironmentVariableW(wide(wideName), nullptr);
    }
}

// GetTempPathW itself.
std::filesystem::path markerFolder(const std::filesystem::path& root) { return root; }

uint32_t processId() { return GetCurrentProcessId(); }

std::u16string privateMutexName(const std::u16string& name) {
    return u"pellix-test-" + StringUtils::AsNative(std::to_string(GetCurrentProcessId())) + u"-" +
           name;
}

void forgetNamedMutexes(const std::filesystem::path&) {}  // the system frees them with their last handle

}  // namespace pellix::testing::test_system
