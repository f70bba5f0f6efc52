/*
 * Takes log paths apart into folder, name and extension, puts them together again, and builds the
 * names of dated copies. The functions keep no state and work on the text alone, without looking
 * at the disk. They rest on two positions, the last separator and the extension's dot. The date in
 * a copy's name is also what pruneOldLogs looks for, built there by the same dateText, so a change
 * of format leaves older copies unrecognised.
 */
#include "filelog/log_paths.h"

#include "host_log/log_levels.h"
#include "platform/platform.h"

namespace vovo {
namespace {

using pellix::platform::pathSeparator;

size_t lastSeparator(const std::u16string& path) { return path.rfind(pathSeparator()); }

// Digits are taken from the right and put in front, then padded: 7 with two digits gives "07". The
// loop runs at least once, so 0 gives "0"; a negative value counts as 0.
void appendNumber(std::u16string& out, int value, int minDigits) {
    std::u16string digits;
    unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + v % 10));
        v /= 10;
    } while (v != 0);
    while (static_cast<int>(digits.size()) < minDigits) digits.insert(digits.begin(), u'0');
    out += digits;
}

// Position of the extension's dot, or npos.
size_t extensionDot(const std::u16string& path) {
    size_t dot = path.rfind(u'.');
    size_t sep = lastSeparator(path);
    // A dot before the last separator belongs to a folder: "logs.d/app" has no extension.
    if (dot == std::u16string::npos || (sep != std::u16string::npos && dot < sep)) {
        return std::u16string::npos;
    }
    return dot;
}

}  // namespace

std::u16string folderOf(const std::u16string& path) {
    size_t sep = lastSeparator(path);
    return sep == std::u16string::npos ? u"" : path.substr(0, sep);
}

std::u16string fileNameOf(const std::u16string& path) {
    size_t sep = lastSeparator(path);
    return sep == std::u16string::npos ? path : path.substr(sep + 1);
}

std::u16string extensionOf(const std::u16string& path) {
    size_t dot = extensionDot(path);
    return dot == std::u16string::npos ? u"" : path.substr(dot);
}

std::u16string replaceExtension(const std::u16string& path, const std::u16string& extension) {
    size_t dot = extensionDot(path);
    return (dot == std::u16string::npos ? path : path.substr(0, dot)) + extension;
}

// An empty folder gives separator + name, so folderOf and joinPath together restore a file in the
// root, such as "/a.log".
std::u16string joinPath(const std::u16string& folder, const std::u16string& name) {
    if (!folder.empty() && folder.back() == pathSeparator()) return folder + name;
    return folder + pathSeparator() + name;
}

std::u16string dateText(const pellix::platform::LocalTime& time) {
    std::u16string out;
    appendNumber(out, time.year, 4);
    out += u'-';
    appendNumber(out, time.month, 1);
    out += u'-';
    appendNumber(out, time.day, 1);
    return out;
}

std::u16string timeText(const pellix::platform::LocalTime& time) {
    std::u16string out;
    appendNumber(out, time.hour, 2);
    out += u'-';
    appendNumber(out, time.minute, 2);
    out += u'-';
    appendNumber(out, time.second, 2);
    return out;
}

std::u16string datedFileName(const std::u16string& path,
                             const pellix::platform::LocalTime& time) {
    std::u16string extension = extensionOf(path);
    return replaceExtension(path, u"") + u" " + dateText(time) + u" " + timeText(time) +
           extension;
}

// Levels must match exactly: 15, between trace and debug, gets the default limit.
uint64_t rollOverLimit(int minLevel) {
    switch (minLevel) {
        case pellix::kTrace: return 52428800;
        case pellix::kDebug: return 20971520;
        default: return 10485760;
    }
}

}  // namespace vovo
