// Installed applications as freedesktop desktop entries: an entry belongs to the app id that its
// key X-Pellix-AppId names. Entries are looked up afresh on every call, in the XDG data folders
// ($XDG_DATA_HOME, then $XDG_DATA_DIRS), the first entry of a desktop file id winning.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pellix::bus {

inline constexpr const char* kAppIdKey = "X-Pellix-AppId";

struct DesktopEntry {
    std::string file;                // the .desktop file
    std::string installPath;         // its Path key, else the folder of its program
    std::vector<std::string> argv;   // the Exec line without field codes, program resolved
    std::string workingDirectory;    // its Path key, may be ""
};

// The entry of appId whose program can be found; nullopt when there is none.
std::optional<DesktopEntry> findDesktopEntry(const std::string& appId);

// Starts the entry's program with `parameters` as one further argument (none when empty), never
// through a shell. Returns false when the program could not be started.
bool launchDesktopEntry(const DesktopEntry& entry, const std::string& parameters);

}  // namespace pellix::bus
