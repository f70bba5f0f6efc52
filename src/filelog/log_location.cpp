// Where the file target's file lives, and the marker files that lower its level.
#include "filelog/log_paths.h"
#include "filelog/log_target_default.h"
#include "host_log/log_levels.h"

namespace vovo {
namespace {

using pellix::platform::current;
using pellix::platform::kNoFile;
using pellix::platform::pathSeparator;

// The size check leaves a lone separator standing, so a root folder does not shrink to an empty
// path. With "/" as separator, "/tmp//" becomes "/tmp".
std::u16string withoutTrailingSeparator(std::u16string folder) {
    while (folder.size() > 1 && folder.back() == pathSeparator()) folder.pop_back();
    return folder;
}

}  // namespace

// The given level is a starting point that marker files can override. The first marker found
// decides, in the order file trace, file debug, folder trace, folder debug: for Tolvane.log, an
// existing Tolvane.debug means that tov.trace is not looked at.
void LogTargetDefault::setLogLevel(int32_t level) {
    minLevel = level;
    auto& platform = current();
    std::u16string temp = platform.markerFolder(false);
    if (temp.empty()) return;
    std::u16string traceMarker = joinPath(temp, replaceExtension(fileName, u".trace"));
    if (platform.exists(traceMarker)) {
        minLevel = pellix::kTrace;
        return;
    }
    std::u16string debugMarker = replaceExtension(traceMarker, u".debug");
    if (platform.exists(debugMarker)) {
        // A level already at or below debug stays, so this marker cannot make a trace target
        // quieter.
        if (level > pellix::kDebug) minLevel = pellix::kDebug;
        return;
    }
    std::u16string folder = withoutTrailingSeparator(temp);
    if (platform.exists(joinPath(folder, kFolderTraceMarker))) {
        minLevel = pellix::kTrace;
        return;
    }
    if (platform.exists(joinPath(folder, kFolderDebugMarker)) && level > pellix::kDebug) minLevel = pellix::kDebug;
}

// On failure enabled is false, and open() then refuses at once.
bool LogTargetDefault::initDefaultLogFile() {
    auto& platform = current();
    std::u16string folder = platform.logFolder(true);
    // Without a safe log folder there is no log: a relative fallback would write into
    // whatever folder the host runs in.
    if (folder.empty()) {
        enabled = false;
        std::u16string why = platform.logFolderRefusal();
        sayLogIsOff(why.empty() ? u"the log folder cannot be had" : why);
        return false;
    }
    filePath = joinPath(folder, u"Tolvane.log");
    platform.closeFile(fileHandle);
    fileHandle = kNoFile;
    fileName = fileNameOf(filePath);
    if (isOpen) {
        enabled = openLogFile(fileHandle);
    } else {
        // A target that is not open only tests the path: the handle goes into a local and is
        // closed again. A missing file is still created with its mark on the way.
        pellix::platform::FileHandle probe = kNoFile;
        enabled = openLogFile(probe);
        platform.closeFile(probe);
    }
    if (!enabled) sayLogIsOff(filePath + u" can be neither opened nor created");
    return enabled;
}

// open() calls this while filePath is empty and fails with it. filePath is set last, so after a
// failure the next open() tries again.
bool LogTargetDefault::setDefaultPath() {
    auto& platform = current();
    std::u16string folder = platform.markerFolder(true);
    if (folder.empty()) return false;
    if (!platform.isFolder(folder) && !platform.createFolders(folder)) return false;
    filePath = joinPath(folder, fileName);
    return true;
}

}  // namespace vovo
