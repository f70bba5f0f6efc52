// Files and folders on POSIX. The temporary folder may be shared by every user (/tmp), so the
// library works in a per-user folder of mode 0700, creates files 0600, follows no link and
// refuses entries that belong to another user: nobody else can redirect or read the logs.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_text.h"

namespace pellix::platform {
namespace {

bool ownedByUs(const struct stat& st) { return st.st_uid == ::geteuid(); }

int openChecked(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !ownedByUs(st)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeFully(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A folder we may use: a real folder (not a link) of this user.
bool isOwnFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ownedByUs(st);
}

bool startsWithFolded(const std::string& name, const std::string& prefix) {
    if (name.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = name[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

}  // namespace

char16_t pathSeparator() { return u'/'; }

std::u16string Platform::tempFolder() {
    const char* env = std::getenv("TMPDIR");
    std::string base = (env != nullptr && env[0] != '\0') ? env : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string own = base + "/pellix-" + std::to_string(::geteuid());
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return u"";
    struct stat st {};
    if (::lstat(own.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !ownedByUs(st) ||
        (st.st_mode & 077) != 0) {
        return u"";
    }
    return toUtf16(own) + u"/";
}

bool Platform::isFolder(const std::u16string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(toUtf8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Platform::createFolders(const std::u16string& path) {
    if (path.empty()) return false;
    std::string narrow = toUtf8(path);
    while (narrow.size() > 1 && narrow.back() == '/') narrow.pop_back();
    for (size_t pos = narrow.find('/', 1); pos != std::string::npos;
         pos = narrow.find('/', pos + 1)) {
        std::string part = narrow.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    if (::mkdir(narrow.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return isOwnFolder(narrow);
}

bool Platform::exists(const std::u16string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(toUtf8(path).c_str(), &st) == 0;
}

FileHandle Platform::openForAppend(const std::u16string& path) {
    int fd = openChecked(toUtf8(path), O_WRONLY | O_APPEND);
    return fd < 0 ? kNoFile : fd;
}

FileHandle Platform::createNew(const std::u16string& path) {
    int fd = openChecked(toUtf8(path), O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0600);
    return fd < 0 ? kNoFile : fd;
}

bool Platform::append(FileHandle file, const void* data, size_t size) {
    if (file == kNoFile) return false;
    return writeFully(static_cast<int>(file), static_cast<const char*>(data), size);
}

void Platform::closeFile(FileHandle file) {
    if (file != kNoFile) ::close(static_cast<int>(file));
}

int64_t Platform::readFirstBytes(const std::u16string& path, void* buffer, size_t capacity) {
    int fd = openChecked(toUtf8(path), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return -1;
    size_t total = 0;
    char* out = static_cast<char*>(buffer);
    while (total < capacity) {
        ssize_t n = ::read(fd, out + total, capacity - total);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    ::close(fd);
    return static_cast<int64_t>(total);
}

bool Platform::fileSize(const std::u16string& path, uint64_t& size) {
    int fd = openChecked(toUtf8(path), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (ok) size = static_cast<uint64_t>(st.st_size);
    return ok;
}

bool Platform::truncate(const std::u16string& path) {
    int fd = openChecked(toUtf8(path), O_WRONLY);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, 0) == 0;
    ::close(fd);
    return ok;
}

bool Platform::copyContent(const std::u16string& from, const std::u16string& to) {
    int in = openChecked(toUtf8(from), O_RDONLY | O_NONBLOCK);
    if (in < 0) return false;
    int out = openChecked(toUtf8(to), O_WRONLY | O_CREAT, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        // A failed write fails the copy too: the caller empties the source only after a copy.
        if (!writeFully(out, buffer, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    ::close(out);
    return ok;
}

bool Platform::renameNoReplace(const std::u16string& from, const std::u16string& to) {
    std::string a = toUtf8(from), b = toUtf8(to);
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without RENAME_NOREPLACE: a hard link also fails when the target exists.
    if (::link(a.c_str(), b.c_str()) != 0) return false;
    ::unlink(a.c_str());
    return true;
}

bool Platform::deleteFile(const std::u16string& path) {
    return !path.empty() && ::unlink(toUtf8(path).c_str()) == 0;
}

std::vector<std::u16string> Platform::listFolder(const std::u16string& folder,
                                                 const std::u16string& prefix) {
    std::vector<std::u16string> names;
    DIR* dir = ::opendir(toUtf8(folder).c_str());
    if (dir == nullptr) return names;
    std::string narrowPrefix = toUtf8(prefix);
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (startsWithFolded(name, narrowPrefix)) names.push_back(toUtf16(name));
    }
    ::closedir(dir);
    return names;
}

}  // namespace pellix::platform
