// What the file-log tests need from the system beyond the library's Platform: a scratch folder,
// the variables the temporary folder comes from, the process id, and the clean-up of a named
// mutex. test_system_posix.cpp and test_system_win32.cpp implement it; the build picks one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pellix::testing::test_system {

// A new, empty folder below the system's temporary folder that only this user may enter.
std::filesystem::path makePrivateFolder();

// The environment variables that choose the system's temporary folder: setting them all to a
// folder makes it the temporary folder of this process.
std::vector<std::string> temporaryFolderVariables();
// Values are UTF-8; nullopt: the variable is not set (and, when setting, is removed).
std::optional<std::string> environmentValue(const std::string& name);
void setEnvironmentValue(const std::string& name, const std::optional<std::string>& value);

// The library's per-user folder when the temporary folder is `temporary`.
std::filesystem::path libraryTempFolder(const std::filesystem::path& temporary);

uint32_t processId();

// Removes what a named mutex of that name leaves in the system after its last user; nothing
// where the system removes it itself.
void removeNamedMutex(const std::u16string& name);

}  // namespace pellix::testing::test_system
