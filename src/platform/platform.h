// What the library needs from the operating system. posix/ and win32/ implement it; the build
// picks one. Tests replace the running Platform with a subclass that overrides what they need
// (an instant sleep, a clock that jumps, a file open that fails) without touching the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pellix::platform {

// A recursive, process-local lock: the thread that holds it may take it again.
class RecursiveLock {
public:
    RecursiveLock();
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void lock();
    void unlock();
    bool try_lock();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// An open file of the system: a HANDLE on Windows, a descriptor elsewhere.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

// A calendar time in the local time zone.
struct LocalTime {
    int year = 0;    // four digits, e.g. 2024
    int month = 0;   // 1..12
    int day = 0;     // 1..31
    int hour = 0;    // 0..23
    int minute = 0;  // 0..59
    int second = 0;  // 0..60
};

// Which file a path or a handle reaches, and its size: two identities with equal device and
// inode are one file; links 0 means it was deleted while open.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    uint64_t links = 0;
};

// What the session header shows about the operating system.
struct OsFacts {
    // true: `name` is empty and the caller names the system from major and minor by the Windows
    // name table; false: `name` and `version` are the system's own texts.
    bool windows = false;
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t servicePack = 0;
    std::u16string name;     // e.g. "Debian GNU/Linux 12 (bookworm)"; "" on Windows
    std::u16string version;  // e.g. the kernel release "6.1.0-18-amd64"; "" on Windows
    std::u16string bitness;  // "64", "32", or "0" when it cannot be told
    std::u16string build;    // the build number or text, or "" when it cannot be read
};

// A mutex shared by every process of the user that opens the same name.
class NamedMutex {
public:
    enum class WaitResult { Acquired, Abandoned, TimedOut, Failed };

    virtual ~NamedMutex();
    // Waits at most timeoutMs. Abandoned: the previous owner died holding it; it is now held
    // (on POSIX where the lock is in shared memory; the file lock in its place is freed by the
    // kernel and simply Acquired).
    // REQUIRES: the calling thread does not hold it already.
    virtual WaitResult wait(uint32_t timeoutMs) = 0;
    // REQUIRES: held by the calling thread after Acquired or Abandoned.
    virtual void release() = 0;
    // What was refused or put right when it was opened (said once by its user); "" when
    // nothing was.
    virtual std::u16string notice() const;
};

// The system services. Every method has the system's implementation; a test overrides some.
// Paths are UTF-16 and use pathSeparator(); none of them is limited in length.
class Platform {
public:
    virtual ~Platform();

    virtual void sleepMs(uint32_t milliseconds);
    // Milliseconds since 1970-01-01 UTC.
    virtual uint64_t utcMillis();
    virtual uint32_t currentThreadId();

    // Opens and closes the per-thread component-service scope around a delivered message
    // (COM on Windows, nothing elsewhere). enterComponentScope answers whether it opened one,
    // and only then is it closed: a thread already in another mode keeps its own.
    virtual bool enterComponentScope();
    virtual void leaveComponentScope();

    // --- time
    // Converts seconds since 1970-01-01 UTC to local time; false, `out` untouched, when the
    // system cannot convert that value.
    virtual bool localTime(int64_t utcSeconds, LocalTime& out);

    // --- folders and files
    // The user's temporary folder, ending in a separator; "" when it cannot be had (on POSIX
    // also when the per-user folder is a link, is not a folder, or belongs to another user).
    virtual std::u16string tempFolder();
    // The folder of the log file, its marker files and (on POSIX) the shared state of its named
    // mutex, without a final separator. Windows: the temporary folder + "Brimwell\Orlo" (made
    // with `create`, the result of making it not checked). POSIX: $XDG_STATE_HOME/Brimwell/Orlo,
    // ~/.local/state standing in for a variable that is unset, empty or relative; walked from
    // the state folder one component at a time, following no link, each a folder of this user
    // that no other user may write, missing ones made 0700 with `create`. "" when it cannot be
    // had or fails those checks.
    virtual std::u16string logFolder(bool create);
    // Why the calling thread's last logFolder() answered "", for a user to read; "" when it
    // did not (and always on Windows).
    virtual std::u16string logFolderRefusal();
    // The folder of the level marker files and of a log file whose place was not set up, ending
    // in a separator: the temporary folder on Windows, logFolder() elsewhere; "" when it cannot
    // be had.
    virtual std::u16string markerFolder(bool create);
    // true when `path` names an existing folder (links are not followed on POSIX).
    virtual bool isFolder(const std::u16string& path);
    // Creates the folder and every missing one above it (0700 on POSIX); true when it is a
    // folder of this user afterwards, false otherwise (also when `path` is "").
    virtual bool createFolders(const std::u16string& path);
    // true when a file or folder of that name exists; false for "" and when it cannot be told.
    virtual bool exists(const std::u16string& path);
    // Opens an existing regular file for appending, others may read and write it at once;
    // kNoFile when it is missing or cannot be opened (on POSIX also a link, a FIFO or device,
    // or another user's file; the open never blocks). A sharing violation is retried a while.
    virtual FileHandle openForAppend(const std::u16string& path);
    // Makes the file appear holding exactly these bytes, in one step: no other process ever
    // finds it without them (written aside, then renamed into place without replacing; 0600
    // on POSIX). false when it already exists or cannot be made.
    virtual bool createWithContent(const std::u16string& path, const void* data, size_t size);
    // Appends all `size` bytes at the end of the file; false when the write failed or was
    // short, and the file is then cut back to where the bytes began, so that no part of them
    // stays (the end is asked only then). Nothing for kNoFile (false). REQUIRES: no other
    // writer appends to the file at the same time (the named mutex is held).
    virtual bool append(FileHandle file, const void* data, size_t size);
    // Closes the file; nothing for kNoFile.
    virtual void closeFile(FileHandle file);
    // Reads up to `capacity` raw bytes from the start of a regular file, opened for reading
    // while others may go on reading, writing and deleting it (a sharing violation is retried
    // a while); the number read, or -1 when the file cannot be opened.
    virtual int64_t readFirstBytes(const std::u16string& path, void* buffer, size_t capacity);
    // The size in bytes of an existing file; false when it cannot be opened or measured.
    virtual bool fileSize(const std::u16string& path, uint64_t& size);
    // The identity of the file at `path`, no link followed; false when it is missing or cannot
    // be told (on Windows the file is opened for no access, sharing everything).
    virtual bool identityOfPath(const std::u16string& path, FileIdentity& out);
    // The identity of an open file; false for kNoFile or when it cannot be told.
    virtual bool identityOfFile(FileHandle file, FileIdentity& out);
    // Cuts an existing file to its first `size` bytes; false when it cannot be opened for
    // writing or cut.
    virtual bool truncate(const std::u16string& path, uint64_t size);
    // Makes `to` (created when missing) a copy of `from`: a longer old `to` is cut to the
    // length copied; false when `to` cannot be opened or a read or write failed.
    virtual bool copyContent(const std::u16string& from, const std::u16string& to);
    // Renames; false, nothing changed, when `to` exists or the rename fails.
    virtual bool renameNoReplace(const std::u16string& from, const std::u16string& to);
    // Deletes a file; false when it could not be deleted.
    virtual bool deleteFile(const std::u16string& path);
    // Names (not paths) of the entries of `folder` whose names begin with `prefix`, compared
    // with 'A'..'Z' equal to 'a'..'z' (as the Windows wildcard "prefix*" matches), in no set
    // order; empty when the folder cannot be read. Never lists "." or "..".
    virtual std::vector<std::u16string> listFolder(const std::u16string& folder,
                                                   const std::u16string& prefix);

    // --- cross-process mutex
    // Opens, creating it when missing, the user's mutex of that name; null when it cannot be
    // created or opened. Windows: a kernel mutex of the session. POSIX: a lock on a file of
    // logFolder(), which only this user can reach; a mode of that file other than 0600 is put
    // right, and a file that cannot serve gives way to the same lock on the folder itself
    // (both said by notice()).
    virtual std::unique_ptr<NamedMutex> openNamedMutex(const std::u16string& name);

    // --- language
    // The per-user language preference text (registry value on Windows, a setting file under
    // $XDG_CONFIG_HOME elsewhere), up to its first NUL; "" when missing, empty or unreadable.
    virtual std::u16string languagePreference();
    // The user's display language as a Windows language id (low 10 bits primary, high 6 bits
    // sub-language); 0 when unknown.
    virtual uint16_t userUiLanguage();
    // The user's default (formats) language id, same layout; 0 when unknown.
    virtual uint16_t userDefaultLanguage();

    // --- environment facts for the log header
    // Never fails: unknown parts stay at their defaults ("0" for bitness).
    virtual OsFacts osFacts();
    // The product executable's file version "a.b.c.d"; false, `version` untouched, when the
    // executable is missing or carries no version resource (always false on POSIX).
    virtual bool productFileVersion(std::u16string& version);
};

// The path separator of the system: '\\' on Windows, '/' elsewhere.
char16_t pathSeparator();

// The Platform in use: the system's, unless a test installed another.
Platform& current();

// Makes `replacement` the Platform in use until the returned guard ends; not thread-safe, for
// tests only. The replacement must outlive the guard.
class ScopedPlatform {
public:
    explicit ScopedPlatform(Platform& replacement);
    ~ScopedPlatform();
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;

private:
    Platform* previous_;
};

}  // namespace pellix::platform
