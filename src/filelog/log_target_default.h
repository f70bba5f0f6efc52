// The file log target: one UTF-16LE file shared by every process of the user that logs under
// the same file name, one line per message under a cross-process named mutex, rolled over by
// size and pruned by date (log_retention.cpp).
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
    // Appends the line and CR LF with one write; nonzero when written. A failed write leaves
    // no part of the line in the file.
    virtual int writeLineNarrow(const std::string& line);
    virtual int writeLineWide(const std::u16string& line);

    // minLevel = level, then lowered to 10 or 20 by marker files in the marker folder.
    void setLogLevel(int32_t level);
    // Prepares the log folder and "Tolvane.log" in it; false (and disabled) when the file can
    // be neither opened nor created, or the log folder cannot be had.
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
    int64_t lastRollCheck = 0;
    int64_t lastLineTime = 0;
    std::vector<std::u16string> maskKeys;
    // Lines that were to be written and are not in the file: the mutex was not had in time, or
    // the write failed. The next line written under the mutex is preceded by one line saying
    // how many.
    std::atomic<uint64_t> lostLines{0};

    // After a wait for the mutex that timed out, lines only try it without waiting until the
    // retry delay has passed; the delay starts here and doubles with each further timeout.
    static constexpr uint64_t kFirstRetryDelayMs = 5000;
    static constexpr uint64_t kLongestRetryDelayMs = 60000;

private:
    static constexpr size_t kMessageCapacity = 4095;
    // How much of a longer message is formatted to be filtered before it is cut.
    static constexpr size_t kFilterWindow = 16 * kMessageCapacity;

    bool takeFileMutex(uint32_t timeoutMs);
    // Takes the file mutex for one line into `held`; false when it cannot be had, and the line
    // is then not written (counted in lostLines when the mutex exists but was busy).
    bool takeLineMutex(pellix::platform::NamedMutex*& held);
    // A wait of the full timeout failed: the following lines only try the mutex until the
    // (doubled) retry delay has passed.
    void holdRetriesBack();
    // Before a line: the roll-over check, a pending header and the lost-lines line (the first
    // and the last only with the mutex held).
    void prepareLine(bool mutexHeld, const char16_t* ctx1, const char16_t* ctx2,
                     const char16_t* ctx3, const char16_t* ctx4);
    // How a message that did not fit its buffer is cut once filtered: to the buffer's
    // characters, or (narrow calls) to its bytes of UTF-8.
    enum class Cut { None, Units, Utf8Bytes };
    // false when the line could not be written (it is then counted in lostLines).
    bool writeLine(int level, const char16_t* const texts[6], std::u16string_view message,
                   uint64_t timeMs, Cut cut);
    static void cutMessage(std::u16string& message, Cut cut);
    void appendTimestamp(std::u16string& line, int64_t seconds, unsigned milliseconds);

    // The "%x %X" text of the last second formatted; touched only while writing a line.
    int64_t stampSecond_ = INT64_MIN;
    std::u16string stampText_;
    std::u16string line_;
    std::u16string filtered_;
    std::u16string out_;
    // Milliseconds (UTC clock) until which lines do not wait for the mutex; 0: they wait.
    std::atomic<uint64_t> retryAtMs_{0};
    std::atomic<uint64_t> retryDelayMs_{0};
    // Bytes written by this process since the last successful roll-over check; guarded by the
    // named mutex.
    uint64_t bytesSinceRollCheck_ = 0;
};

}  // namespace vovo
