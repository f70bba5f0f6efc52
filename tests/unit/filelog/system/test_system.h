// What the file-log tests need from the system beyond the library's Platform: a scratch folder,
// the variables the log's folders come from, the process id, and a mutex name of the test's
// own. test_system_posix.cpp and test_system_win32.cpp implement it; the build picks one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pellix::testing::test_system {

// A new, empty folder below the system's temporary folder that only this user may enter.
std::filesystem::path makePrivateFolder();

// The environment variables that choose the temporary and the state folder: setting them all to
// a folder makes it both for this process, and the log folder is then folder/Brimwell/Orlo.
std::vector<std::string> logFolderVariables();
// Values are UTF-8; nullopt: the variable is not set (and, when setting, is removed).
std::optional<std::string> environmentValue(const std::string& name);
void setEnvironmentValue(const std::string& name, const std::optional<std::string>& value);

// The folder of the level markers when the variables above name `root`: root itself on
// Windows (the temporary folder), the log folder elsewhere.
std::filesystem::path markerFolder(const std::filesystem::path& root);

uint32_t processId();

// The name under which a test opens the mutex `name`: itself where the mutex lives in the log
// folder (POSIX), a name of this process where mutexes are the session's (Windows), so that no
// test ever holds or waits for the user's real one.
std::u16string privateMutexName(const std::u16string& name);

// Frees what the named mutexes of the log folder `folder` hold in the system beyond its files
// (POSIX: the shared memory of a lock whose last user ended without detaching).
void forgetNamedMutexes(const std::filesystem::path& folder);

}  // namespace pellix::testing::test_system
