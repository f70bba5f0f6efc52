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
    // Appends the line and CR LF with one write; nonzero when written.
    virtual int writeLineNarrow(const std::string& line);
    virtual int writeLineWide(const std::u16string& line);

    // minLevel = level, then lowered to 10 or 20 by marker files in the temporary folder.
    void setLogLevel(int32_t level);
    // Prepares the log folder and "Tolvane.log" in it; false (and disabled) when the file can
    // be neither opened nor created, or the temporary folder cannot be had.
    bool initDefaultLogFile();
    // filePath = temporary folder + fileName; false when the folder cannot be had.
    bool setDefaultPath();
    // Renames an unmarked live file to its dated name unless that name is taken.
    void moveAside();
    // Rolls the live file over when it has reached the size limit; false when it cannot be
    // measured or the reopen failed. REQUIRES: the named mutex is held.
    bool rollOverIfNeeded();
    // Deletes dated files other than today's and yesterday's three greatest names.
    void pruneOldLogs();
    // Empties the live file and gives it its byte-order mark.
    bool truncateLogFile();

    std::unique_ptr<pellix::platform::NamedMutex> fileMutex;
    LogHeader header;
    bool headerPending = false;
    std::atomic<bool> useMutex{true};
    int64_t lastRollCheck = 0;
    int64_t lastLineTime = 0;
    std::vector<std::u16string> maskKeys;

private:
    static constexpr size_t kMessageCapacity = 4095;
    // How much of a longer message is formatted to be filtered before it is cut.
    static constexpr size_t kFilterWindow = 16 * kMessageCapacity;

    bool takeFileMutex();
    // Takes the file mutex for one line into `held`; false (and the mutex latched off) when it
    // cannot be had, and the line is then not written.
    bool takeLineMutex(pellix::platform::NamedMutex*& held);
    // Before a line: the roll-over check (only with the mutex held) and a pending header.
    void prepareLine(bool mutexHeld, const char16_t* ctx1, const char16_t* ctx2,
                     const char16_t* ctx3, const char16_t* ctx4);
    // How a message that did not fit its buffer is cut once filtered: to the buffer's
    // characters, or (narrow calls) to its bytes of UTF-8.
    enum class Cut { None, Units, Utf8Bytes };
    void writeLine(int level, const char16_t* const texts[6], std::u16string_view message,
                   uint64_t timeMs, Cut cut);
    static void cutMessage(std::u16string& message, Cut cut);
    void appendTimestamp(std::u16string& line, int64_t seconds, unsigned milliseconds);

    // The "%x %X" text of the last second formatted; touched only while writing a line.
    int64_t stampSecond_ = INT64_MIN;
    std::u16string stampText_;
    std::u16string line_;
    std::u16string filtered_;
    std::u16string out_;
};

}  // namespace vovo
