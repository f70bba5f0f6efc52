// Text operations on log file paths and the names of dated copies. Paths have no length
// limit; the separator is the system's.
#pragma once

#include <cstdint>
#include <string>

namespace pellix::platform {
struct LocalTime;
}

namespace vovo {

// Everything before the last separator ("" when there is none).
std::u16string folderOf(const std::u16string& path);
// Everything after the last separator.
std::u16string fileNameOf(const std::u16string& path);
// From the last "." of the file-name part to the end, dot included; "" without a dot.
std::u16string extensionOf(const std::u16string& path);
// The path with its extension replaced by `extension` (added when it has none).
std::u16string replaceExtension(const std::u16string& path, const std::u16string& extension);
// folder + one separator + name (no second separator when the folder already ends in one).
std::u16string joinPath(const std::u16string& folder, const std::u16string& name);

// "2024-12-9": no leading zeros.
std::u16string dateText(const pellix::platform::LocalTime& time);
// "14-03-07": two digits each, 24-hour clock.
std::u16string timeText(const pellix::platform::LocalTime& time);
// "...\Tolvane 2024-12-9 14-03-07.log" for "...\Tolvane.log" at that local time.
std::u16string datedFileName(const std::u16string& path, const pellix::platform::LocalTime& time);

// The folder-wide markers: "tov.trace" lowers every file target of the folder to trace, and
// when it begins with "keeplogs" no dated file is pruned; "tov.debug" lowers them to debug.
inline constexpr const char16_t* kFolderTraceMarker = u"tov.trace";
inline constexpr const char16_t* kFolderDebugMarker = u"tov.debug";

// The size at which the live file is rolled over, by minimum level: 10 -> 50 MiB, 20 ->
// 20 MiB, anything else 10 MiB.
uint64_t rollOverLimit(int minLevel);

}  // namespace vovo
