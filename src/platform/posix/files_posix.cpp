// Files and folders on POSIX. The log lives in the user's state folder, reached one component
// at a time without following a link; folders are made 0700 and files 0600, and entries of
// another user, links, FIFOs and devices are refused: nobody else can redirect, read, block or
// switch off the logs.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_text.h"

namespace pellix::platform {
namespace {

bool ownedByUs(const struct stat& st) { return st.st_uid == ::geteuid(); }

// Opens a regular file of this user, following no link in the last component; O_NONBLOCK keeps
// a FIFO in its place from blocking the open, and is cleared again once the file is known.
int openChecked(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !ownedByUs(st) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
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

// The state folder of the XDG base directories: $XDG_STATE_HOME when it is an absolute path,
// else $HOME/.local/state; "" without a home. The user chose it, so links in it are followed.
std::string stateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return state;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return "";
    std::string folder = home;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + "/.local/state";
}

// Makes the folder and the missing ones above it, 0700, as mkdir -p; errors show up when the
// folder is opened.
void makeFolders(const std::string& path) {
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        ::mkdir(path.substr(0, pos).c_str(), 0700);
    }
    ::mkdir(path.c_str(), 0700);
}

// Why the calling thread's last logFolder() failed.
thread_local std::string folderRefusal;

bool refuse(std::string reason) {
    folderRefusal = std::move(reason);
    return false;
}

// Opens `name` in `parent` as a folder, never through a link; made 0700 first with `create`.
// -1, the reason kept, unless it is a folder of this user that nobody else may write.
int openOwnFolderAt(int parent, const std::string& path, const char* name, bool create) {
    if (create && ::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
        refuse(path + " cannot be made: " + std::strerror(errno));
        return -1;
    }
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        refuse(path + (errno == ELOOP || errno == ENOTDIR ? " is not a folder (a link or a file)"
                                                           : " cannot be opened: " +
                                                                 std::string(std::strerror(errno))));
        return -1;
    }
    struct stat st {};
    bool ok = false;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        refuse(path + " is not a folder");
    } else if (!ownedByUs(st)) {
        refuse(path + " belongs to user " + std::to_string(st.st_uid));
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        refuse(path + " may be written by other users");
    } else {
        ok = true;
    }
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Made beside the file it becomes, so that the rename stays on one file system; the leading dot
// keeps it out of the listing of log files by name.
std::string asideName(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + "." + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + ".new";
}

bool renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without RENAME_NOREPLACE: a hard link also fails when the target exists.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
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

std::u16string Platform::logFolder(bool create) {
    folderRefusal.clear();
    std::string state = stateFolder();
    if (state.empty()) {
        refuse("neither XDG_STATE_HOME nor HOME names an absolute folder");
        return u"";
    }
    if (create) makeFolders(state);
    int fd = ::open(state.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        refuse(state + " cannot be opened: " + std::strerror(errno));
        return u"";
    }
    // The state folder is the user's choice, and often group-writable (made under umask 002):
    // it is not checked. What could be swapped in it is refused below, where each of our own
    // folders is opened without following a link and checked for owner and mode.
    std::string path = state;
    for (const char* name : {"Brimwell", "Orlo"}) {
        path += "/";
        path += name;
        int next = openOwnFolderAt(fd, path, name, create);
        ::close(fd);
        if (next < 0) return u"";
        fd = next;
    }
    ::close(fd);
    return toUtf16(path);
}

std::u16string Platform::logFolderRefusal() { return toUtf16(folderRefusal); }

std::u16string Platform::markerFolder(bool create) {
    std::u16string folder = logFolder(create);
    return folder.empty() ? folder : folder + u"/";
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

bool Platform::createWithContent(const std::u16string& path, const void* data, size_t size) {
    std::string target = toUtf8(path);
    std::string aside = asideName(target);
    int fd = openChecked(aside, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    bool written = writeFully(fd, static_cast<const char*>(data), size);
    ::close(fd);
    bool placed = written && renameWithoutReplacing(aside, target);
    if (!placed) ::unlink(aside.c_str());
    return placed;
}

[[gnu::hot]]
bool Platform::append(FileHandle file, const void* data, size_t size) {
    if (file == kNoFile) return false;
    int fd = static_cast<int>(file);
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Each write goes to the end (O_APPEND): the offset is asked only to undo a short one.
    // Nobody else appends meanwhile (REQUIRES), so the bytes written are the file's last.
    if (done == size) return true;
    if (done > 0) {
        off_t end = ::lseek(fd, 0, SEEK_END);
        if (end >= static_cast<off_t>(done)) {
            while (::ftruncate(fd, end - static_cast<off_t>(done)) != 0 && errno == EINTR) {
            }
        }
    }
    return false;
}

void Platform::closeFile(FileHandle file) {
    if (file != kNoFile) ::close(static_cast<int>(file));
}

int64_t Platform::readFirstBytes(const std::u16string& path, void* buffer, size_t capacity) {
    int fd = openChecked(toUtf8(path), O_RDONLY);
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
    int fd = openChecked(toUtf8(path), O_RDONLY);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (ok) size = static_cast<uint64_t>(st.st_size);
    return ok;
}

namespace {

void identityOf(const struct stat& st, FileIdentity& out) {
    out.device = static_cast<uint64_t>(st.st_dev);
    out.inode = static_cast<uint64_t>(st.st_ino);
    out.size = static_cast<uint64_t>(st.st_size);
    out.links = static_cast<uint64_t>(st.st_nlink);
}

}  // namespace

bool Platform::identityOfPath(const std::u16string& path, FileIdentity& out) {
    if (path.empty()) return false;
    const std::string narrow = toUtf8(path);
#if defined(__linux__) && defined(STATX_INO)
    // Only what an identity holds is asked for. A look that asks for the file's times marks
    // them seen, and where the file system keeps fine-grained times the next write to the file
    // then takes one and writes its inode: the log's writers look at its path every few lines.
    constexpr unsigned kAsked = STATX_INO | STATX_SIZE | STATX_NLINK;
    struct statx sx {};
    if (::statx(AT_FDCWD, narrow.c_str(), AT_SYMLINK_NOFOLLOW, kAsked, &sx) == 0 &&
        (sx.stx_mask & kAsked) == kAsked) {
        out.device = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
        out.inode = static_cast<uint64_t>(sx.stx_ino);
        out.size = static_cast<uint64_t>(sx.stx_size);
        out.links = static_cast<uint64_t>(sx.stx_nlink);
        return true;
    }
    // No statx (an older system, or one that filters it): the plain look below.
#endif
    struct stat st {};
    if (::lstat(narrow.c_str(), &st) != 0) return false;
    identityOf(st, out);
    return true;
}

bool Platform::identityOfFile(FileHandle file, FileIdentity& out) {
    struct stat st {};
    if (file == kNoFile || ::fstat(static_cast<int>(file), &st) != 0) return false;
    identityOf(st, out);
    return true;
}

bool Platform::truncate(const std::u16string& path, uint64_t size) {
    int fd = openChecked(toUtf8(path), O_WRONLY);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    return ok;
}

bool Platform::copyContent(const std::u16string& from, const std::u16string& to) {
    int in = openChecked(toUtf8(from), O_RDONLY);
    if (in < 0) return false;
    int out = openChecked(toUtf8(to), O_WRONLY | O_CREAT, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    char buffer[65536];
    bool ok = true;
    off_t copied = 0;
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
        copied += n;
    }
    // An older, longer file of that name keeps no tail of its own.
    if (ok && ::ftruncate(out, copied) != 0) ok = false;
    ::close(in);
    ::close(out);
    return ok;
}

bool Platform::renameNoReplace(const std::u16string& from, const std::u16string& to) {
    return renameWithoutReplacing(toUtf8(from), toUtf8(to));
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
