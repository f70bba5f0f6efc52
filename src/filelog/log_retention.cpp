// How the file target's files on disk stay bounded: moving unmarked files aside, rolling over
// by size, pruning by date.
#include <algorithm>
#include <cstring>

#include "filelog/log_paths.h"
#include "filelog/log_target_default.h"

namespace vovo {
namespace {

using pellix::platform::current;
using pellix::platform::kNoFile;
using pellix::platform::LocalTime;

constexpr int64_t kSecondsPerDay = 86400;
// The live file counts as one of the three.
constexpr size_t kFilesKept = 3;

// The offset is added before the conversion to local time, so a day back from 1 January lands in
// December without calendar arithmetic here.
LocalTime localNow(int64_t offsetSeconds = 0) {
    auto& platform = current();
    LocalTime time;
    platform.localTime(static_cast<int64_t>(platform.utcMillis() / 1000) + offsetSeconds, time);
    return time;
}

bool keepLogsMarked(const std::u16string& filePath) {
    char marker[10] = {};
    current().readFirstBytes(joinPath(folderOf(filePath), kFolderTraceMarker), marker, 9);
    return std::memcmp(marker, "keeplogs", 9) == 0;
}

}  // namespace

// openLogFile calls this for a file without a byte order mark, after closing its handle. The dated
// name is exact only to the second; when it is already taken, the file stays where it is.
void LogTargetDefault::moveAside() {
    auto& platform = current();
    std::u16string dated = datedFileName(filePath, localNow());
    if (filePath.empty() || dated.empty() || platform.exists(dated)) return;
    platform.renameNoReplace(filePath, dated);
}

bool LogTargetDefault::truncateLogFile() {
    auto& platform = current();
    static constexpr unsigned char kUtf16Mark[] = {0xFF, 0xFE};
    unsigned char first[2] = {0, 0};
    // A marked file is cut to its mark and so never looks empty, or unmarked, to a process
    // starting meanwhile; an unmarked one is emptied and given the mark.
    if (platform.readFirstBytes(filePath, first, sizeof first) == 2 &&
        std::memcmp(first, kUtf16Mark, sizeof kUtf16Mark) == 0) {
        return platform.truncate(filePath, sizeof kUtf16Mark);
    }
    if (!platform.truncate(filePath, 0)) return false;
    pellix::platform::FileHandle file = platform.openForAppend(filePath);
    bool marked = platform.append(file, kUtf16Mark, sizeof kUtf16Mark);
    platform.closeFile(file);
    return marked;
}

// Callers hold the named mutex, as other processes may write to the same file. A file one byte
// under the limit is left alone with true; one exactly at the limit is rolled over. When the size
// cannot be read, nothing is touched.
bool LogTargetDefault::rollOverIfNeeded() {
    auto& platform = current();
    bool keepLogs = keepLogsMarked(filePath);
    uint64_t limit = rollOverLimit(minLevel);
    uint64_t size = 0;
    if (!platform.fileSize(filePath, size)) return false;
    if (size < limit) return true;

    // lineNeedsPreparing sees this at the next line, and the header is written ahead of it.
    headerPending = true;
    platform.closeFile(fileHandle);
    fileHandle = kNoFile;
    // Copied and then cut in place, not renamed: the path keeps the same file, so checkFile in
    // other processes finds the identity it knows. If the copy fails nothing is cut; the file
    // stays over its limit and a later check tries again.
    if (platform.copyContent(filePath, datedFileName(filePath, localNow()))) truncateLogFile();
    bool reopened = openLogFile(fileHandle);
    if (!keepLogs) pruneOldLogs();
    return reopened;
}

// Age is judged by the date in the name, not by file times. Copies from other days go first, then
// the number of the remaining files is limited.
void LogTargetDefault::pruneOldLogs() {
    auto& platform = current();
    std::u16string extension = extensionOf(filePath);
    std::u16string base = replaceExtension(filePath, u"");
    std::u16string folder = folderOf(base);
    std::u16string baseName = fileNameOf(base);
    // The time of day is left out, so the prefix fits copies made at any hour of that day.
    std::u16string today = baseName + u" " + dateText(localNow());
    std::u16string yesterday = baseName + u" " + dateText(localNow(-kSecondsPerDay));
    std::u16string liveName = baseName + extension;

    std::vector<std::u16string> candidates;
    for (const std::u16string& entry : platform.listFolder(folder, baseName)) {
        if (entry.compare(0, baseName.size(), baseName) != 0) continue;  // other letter case
        bool recent = entry.compare(0, today.size(), today) == 0 ||
                      entry.compare(0, yesterday.size(), yesterday) == 0;
        if (recent || entry == liveName) {
            candidates.push_back(joinPath(folder, entry));
        } else {
            platform.deleteFile(joinPath(folder, entry));
        }
    }
    // The paths share one folder, so the names decide the order. A space sorts before a dot, which
    // puts "Tolvane.log" behind its dated copies and keeps it out of the deletion below.
    std::sort(candidates.begin(), candidates.end());
    if (candidates.size() > kFilesKept) {
        // Deletes from the front until three are left: with five candidates, those at 0 and 1 go.
        for (size_t i = 0; i + kFilesKept < candidates.size(); ++i) {
            platform.deleteFile(candidates[i]);
        }
    }
}

}  // namespace vovo
