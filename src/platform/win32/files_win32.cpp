// Files and folders on Win32, with the access, sharing and creation modes of the log file: the
// live file is shared for reading and writing by every process that logs into it.
#include <windows.h>

#include <shlobj.h>
#include <shlwapi.h>

#include "platform/platform.h"
#include "platform/win32/win32_text.h"

namespace pellix::platform {
namespace {

FileHandle toFileHandle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(handle);
}

HANDLE toHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// Another process may hold the file for a moment with sharing that excludes ours (a start-up
// check of an older version, a copy): such an open is retried for up to about a second.
HANDLE openFile(const std::u16string& path, DWORD access, DWORD sharing, DWORD creation) {
    if (path.empty()) return INVALID_HANDLE_VALUE;
    for (int attempt = 0;; ++attempt) {
        HANDLE handle = CreateFileW(wide(path), access, sharing, nullptr, creation,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION ||
            attempt == 100) {
            return handle;
        }
        Sleep(10);
    }
}

constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool writeAll(HANDLE handle, const char* data, size_t size) {
    while (size > 0) {
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

char16_t foldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c - u'A' + u'a' : c; }

bool startsWithFolded(const std::u16string& name, const std::u16string& prefix) {
    if (name.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (foldAscii(name[i]) != foldAscii(prefix[i])) return false;
    }
    return true;
}

}  // namespace

char16_t pathSeparator() { return u'\\'; }

std::u16string Platform::tempFolder() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) return u"";
    return fromWide(buffer, length);
}

std::u16string Platform::logFolder(bool create) {
    std::u16string temp = tempFolder();
    if (temp.empty()) return u"";
    std::u16string folder = temp + u"Brimwell\\Orlo";
    // A folder that could not be made shows up when the log file cannot be opened.
    if (create && !isFolder(folder)) createFolders(folder);
    return folder;
}

std::u16string Platform::logFolderRefusal() { return u""; }

std::u16string Platform::markerFolder(bool) { return tempFolder(); }

bool Platform::isFolder(const std::u16string& path) {
    return !path.empty() && PathIsDirectoryW(wide(path)) != FALSE;
}

bool Platform::createFolders(const std::u16string& path) {
    if (path.empty()) return false;
    // Success, "already exists" and "a file of that name exists" alike end in the test below.
    (void)SHCreateDirectoryExW(nullptr, wide(path), nullptr);
    return isFolder(path);
}

bool Platform::exists(const std::u16string& path) {
    return !path.empty() && PathFileExistsW(wide(path)) != FALSE;
}

FileHandle Platform::openForAppend(const std::u16string& path) {
    return toFileHandle(openFile(path, GENERIC_WRITE, kShareReadWrite, OPEN_EXISTING));
}

bool Platform::createWithContent(const std::u16string& path, const void* data, size_t size) {
    if (path.empty()) return false;
    // Written under a name of this process beside the file, then moved into place; MoveFileW
    // without flags fails when the target exists.
    static volatile LONG counter = 0;
    const size_t slash = path.find_last_of(u"\\/");
    const std::u16string folder = slash == std::u16string::npos ? u"" : path.substr(0, slash + 1);
    const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    std::u16string aside = folder + u"." + name + u".";
    for (char c : std::to_string(GetCurrentProcessId()) + "-" +
                      std::to_string(InterlockedIncrement(&counter)) + ".new") {
        aside += static_cast<char16_t>(c);
    }
    HANDLE handle = openFile(aside, GENERIC_WRITE, 0, CREATE_NEW);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool written = writeAll(handle, static_cast<const char*>(data), size);
    CloseHandle(handle);
    const bool placed = written && MoveFileW(wide(aside), wide(path)) != FALSE;
    if (!placed) DeleteFileW(wide(aside));
    return placed;
}

bool Platform::append(FileHandle file, const void* data, size_t size) {
    if (file == kNoFile) return false;
    // Other processes write the same file: every write goes to the end as it is now.
    LARGE_INTEGER zero{};
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(toHandle(file), zero, &start, FILE_END)) return false;
    if (writeAll(toHandle(file), static_cast<const char*>(data), size)) return true;
    // Nothing of a line that did not fit stays in the file.
    if (SetFilePointerEx(toHandle(file), start, nullptr, FILE_BEGIN)) SetEndOfFile(toHandle(file));
    return false;
}

namespace {

bool identityOf(HANDLE handle, FileIdentity& out) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return false;
    out.device = info.dwVolumeSerialNumber;
    out.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    out.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    out.links = info.nNumberOfLinks;
    return true;
}

}  // namespace

bool Platform::identityOfPath(const std::u16string& path, FileIdentity& out) {
    if (path.empty()) return false;
    HANDLE handle = openFile(path, 0, kShareAll, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool ok = identityOf(handle, out);
    CloseHandle(handle);
    return ok;
}

bool Platform::identityOfFile(FileHandle file, FileIdentity& out) {
    return file != kNoFile && identityOf(toHandle(file), out);
}

void Platform::closeFile(FileHandle file) {
    if (file != kNoFile && file != 0) CloseHandle(toHandle(file));
}

int64_t Platform::readFirstBytes(const std::u16string& path, void* buffer, size_t capacity) {
    // Sharing everything: a process that opens the live file for writing at this moment must
    // not fail.
    HANDLE handle = openFile(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    size_t total = 0;
    char* out = static_cast<char*>(buffer);
    while (total < capacity) {
        const size_t wanted = capacity - total;
        DWORD read = 0;
        const DWORD chunk = wanted > 0x40000000 ? 0x40000000 : static_cast<DWORD>(wanted);
        if (!ReadFile(handle, out + total, chunk, &read, nullptr) || read == 0) break;
        total += read;
    }
    CloseHandle(handle);
    return static_cast<int64_t>(total);
}

bool Platform::fileSize(const std::u16string& path, uint64_t& size) {
    HANDLE handle = openFile(path, GENERIC_READ, kShareReadWrite, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER value{};
    const bool ok = GetFileSizeEx(handle, &value) != FALSE;
    CloseHandle(handle);
    if (ok) size = static_cast<uint64_t>(value.QuadPart);
    return ok;
}

bool Platform::truncate(const std::u16string& path, uint64_t size) {
    HANDLE handle = openFile(path, GENERIC_WRITE, kShareReadWrite, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    const bool ok = SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
    CloseHandle(handle);
    return ok;
}

bool Platform::copyContent(const std::u16string& from, const std::u16string& to) {
    HANDLE source = openFile(from, GENERIC_READ | GENERIC_WRITE, kShareReadWrite, OPEN_EXISTING);
    if (source == INVALID_HANDLE_VALUE) return false;
    HANDLE target = openFile(to, GENERIC_WRITE, 0, OPEN_ALWAYS);
    if (target == INVALID_HANDLE_VALUE) {
        CloseHandle(source);
        return false;
    }
    char buffer[4096];
    bool ok = true;
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(source, buffer, sizeof buffer, &read, nullptr)) {
            ok = false;
            break;
        }
        // A failed write fails the copy too: the caller empties the source only after a copy.
        if (read > 0 && !writeAll(target, buffer, read)) {
            ok = false;
            break;
        }
        if (read < sizeof buffer) break;
    }
    // An older, longer file of that name keeps no tail of its own.
    if (ok && !SetEndOfFile(target)) ok = false;
    CloseHandle(source);
    CloseHandle(target);
    return ok;
}

bool Platform::renameNoReplace(const std::u16string& from, const std::u16string& to) {
    // MoveFileW without flags fails when the target exists.
    return !from.empty() && !to.empty() && MoveFileW(wide(from), wide(to)) != FALSE;
}

bool Platform::deleteFile(const std::u16string& path) {
    return !path.empty() && DeleteFileW(wide(path)) != FALSE;
}

std::vector<std::u16string> Platform::listFolder(const std::u16string& folder,
                                                 const std::u16string& prefix) {
    std::vector<std::u16string> names;
    if (folder.empty()) return names;
    std::u16string pattern = folder;
    if (pattern.back() != u'\\' && pattern.back() != u'/') pattern += u'\\';
    pattern += prefix + u"*";
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(wide(pattern), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::u16string name = fromWide(entry.cFileName);
        if (name == u"." || name == u"..") continue;
        // The wildcard also matches short 8.3 names and folds more than A..Z.
        if (startsWithFolded(name, prefix)) names.push_back(std::move(name));
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
}

}  // namespace pellix::platform
