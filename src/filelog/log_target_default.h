// The file log target: one UTF-16LE file shared by every process of the user that logs under
// the same file name, one line per message under a cross-process named mutex, rolled over by
// size and pruned by date (log_retention.cpp); where it lives and its markers in log_location.cpp.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filelog/log_header.h"
#include "logging/log_target_base.h"
#include "platform/platform.h"

namespace vovo {

class LogTargetDefault : public LogTargetBase {
public:
    LogTargetDefault();
    ~LogTargetDefault() override;

    bool openLogFile(pellix::platform::FileHandle& file) override;
    bool open() override;
    bool close() override;
    bool logNarrow(int level, const char16_t* ctx1, const char16_t* ctx2, const char16_t* ctx3,
                   const char16_t* ctx4, const char* ctx5, const char* ctx6, const char* format,
                   va_list* args, uint64_t timeMs, bool takeMutex) override;
    bool logWide(int level, const char16_t* ctx1, const char16_t* ctx2, const char16_t* ctx3,
                 const char16_t* ctx4, const char16_t* ctx5, const char16_t* ctx6,
                 const char16_t* format, va_list* args, uint64_t timeMs,
                 bool takeMutex) override;
    void writeHeader(int level, const char16_t* ctx1, const char16_t* ctx2, const char16_t* ctx3,
                     const char16_t* ctx4, const LogHeader* header, bool takeMutex) override;
    // minLevel = level, then lowered to 10 or 20 by marker files in the marker folder.
    void setLogLevel(int32_t level);
    // Prepares the log folder and "Tolvane.log" in it; false (and disabled) when the file can
    // be neither opened nor created, or the log folder cannot be had, which is said on stderr
    // once per process with the reason. Enables the target again when it succeeds.
    bool initDefaultLogFile();
    // filePath = marker folder + fileName; false when the folder cannot be had.
    bool setDefaultPath();
    // Renames an unmarked live file to its dated name unless that name is taken.
    void moveAside();
    // Rolls the live file over when it has reached the size limit; false when it cannot be
    // measured or the reopen failed. REQUIRES: the named mutex is held.
    bool rollOverIfNeeded();
    // Deletes dated files other than today's and yesterday's three greatest names.
    void pruneOldLogs();
    // Empties the live file down to its byte-order mark, which it keeps throughout.
    bool truncateLogFile();

    std::unique_ptr<pellix::platform::NamedMutex> fileMutex;
    LogHeader header;
    bool headerPending = false;
    // Cleared, for good, when the mutex cannot be created; a wait that times out only holds
    // the following lines back for a while (see takeLineMutex).
    std::atomic<bool> useMutex{true};
    std::vector<std::u16string> maskKeys;
    // Lines that were to be written and are not in the file: the mutex was not had in time, the
    // write failed, or the file was deleted under them. The next line written under the mutex
    // is preceded by one line saying how many.
    std::atomic<uint64_t> lostLines{0};

    // Under the mutex, the file at the path is looked at (size, and whether it is still the
    // one open) before a line when this much time has passed or this process wrote this much
    // since the last look: with any number of writers the file outgrows its limit by a few
    // lines at most, and a file deleted or replaced is left within a few lines.
    static constexpr uint64_t kFileCheckIntervalMs = 50;
    static constexpr uint64_t kFileCheckBytes = 32 * 1024;

    // After a wait for the mutex that timed out, lines only try it without waiting until the
    // retry delay has passed; the delay starts here and doubles with each further timeout.
    static constexpr uint64_t kFirstRetryDelayMs = 5000;
    static constexpr uint64_t kLongestRetryDelayMs = 60000;

private:
    // One line on stderr, once per process, that the log is off and why.
    static void sayLogIsOff(const std::u16string& reason);

    static constexpr size_t kMessageCapacity = 4095;
    // How much of a longer message is formatted to be filtered before it is cut.
    static constexpr size_t kFilterWindow = 16 * kMessageCapacity;
    // Room at the front of a composed line for its time stamp, "12/19/24 14:03:07:123".
    static constexpr size_t kStampRoom = 21;

    bool takeFileMutex(uint32_t timeoutMs);
    // Takes the file mutex for one line into `held`; false when it cannot be had, and the line
    // is then not written (counted in lostLines when the mutex exists but was busy).
    bool takeLineMutex(pellix::platform::NamedMutex*& held);
    // A wait of the full timeout failed: the following lines only try the mutex until the
    // (doubled) retry delay has passed.
    void holdRetriesBack();
    // Before a line: the look at the file, a pending header, the notice of the mutex and the
    // lost-lines line (all but the header only with the mutex held).
    void prepareLine(bool mutexHeld, uint64_t lineTime, const char16_t* ctx1,
                     const char16_t* ctx2, const char16_t* ctx3, const char16_t* ctx4);
    // true when prepareLine has anything to do before this line.
    inline bool lineNeedsPreparing(bool mutexHeld, uint64_t now) const;
    // Reopens the path when the file there is no longer the one open, and rolls over when it
    // has reached the limit, on the cadence above (`now`: the line's time). REQUIRES: the
    // named mutex is held.
    void checkFile(uint64_t now);
    // How a message that did not fit its buffer is cut once filtered: to the buffer's
    // characters, or (narrow calls) to its bytes of UTF-8.
    enum class Cut { None, Units, Utf8Bytes };
    // Filters the message and builds the whole line into the first units of `line` (which
    // grows to hold them, and may be longer), CR LF included, with room for the time stamp at
    // its front; its length. Needs neither the mutex nor the file.
    size_t composeLine(std::u16string& line, int level, const char16_t* const texts[6],
                       std::u16string_view message, Cut cut);
    // What stands between a line's time stamp and its message, from the separator, the level,
    // the contexts and the thread id; the calling thread's, valid until its next call.
    std::u16string_view headFor(int level, const char16_t* const texts[6]);
    // Puts the time stamp into a line composed into the first `length` units of `line` and
    // writes it; false when it could not be written (the caller counts it in lostLines).
    // REQUIRES: the mutex is held, or the line is written without it.
    // Inline, as writeUnderMutex: a line's write returns through as few frames as can be.
    [[gnu::always_inline]] inline bool writeComposed(std::u16string& line, size_t length,
                                                     uint64_t timeMs);
    // The part of a host's line under the file mutex: the checks before it, its time stamp and
    // the write. A line whose mutex cannot be had is not written.
    [[gnu::always_inline]] inline void writeUnderMutex(std::u16string& line, size_t length,
                                                       bool takeMutex, uint64_t timeMs,
                                                       const char16_t* ctx1, const char16_t* ctx2,
                                                       const char16_t* ctx3, const char16_t* ctx4);
    // Composes and writes a line of the target's own (header, notices).
    bool writeLine(int level, const char16_t* const texts[6], std::u16string_view message,
                   uint64_t timeMs);
    static void cutMessage(std::u16string& message, Cut cut);
    // The stamp of that moment, as "%x %X" and ":mmm", from the cached text of its second.
    std::u16string_view stampFor(int64_t seconds, unsigned milliseconds);

    // The stamp last made: the "%x %X" text of its second and ':' (rebuilt once a second),
    // then its milliseconds; touched only while writing a line.
    int64_t stampSecond_ = INT64_MIN;
    char16_t stamp_[kStampRoom + 4] = {};
    size_t stampSecondLength_ = 0;
    // Milliseconds (UTC clock) until which lines do not wait for the mutex; 0: they wait.
    std::atomic<uint64_t> retryAtMs_{0};
    std::atomic<uint64_t> retryDelayMs_{0};
    // The file open, as it was when opened; what this process wrote since the last look at
    // the path, and when that was. Guarded by the named mutex.
    pellix::platform::FileIdentity openIdentity_;
    uint64_t lastCheckMs_ = 0;
    uint64_t bytesSinceCheck_ = 0;
    uint64_t linesSinceCheck_ = 0;
    // The mutex's notice, still to be written into the log.
    std::u16string mutexNotice_;
};

}  // namespace vovo
