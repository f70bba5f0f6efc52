#include "filelog/log_target_default.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "filelog/log_paths.h"
#include "filelog/sensitive_filter.h"
#include "filelog/session_header.h"
#include "logging/level_names.h"
#include "util/string_utils.h"
#include "util/wide_format.h"

namespace vovo {
namespace {

using pellix::platform::current;
using pellix::platform::FileHandle;
using pellix::platform::kNoFile;
using pellix::platform::NamedMutex;

static_assert(std::endian::native == std::endian::little,
              "lines are written as the in-memory UTF-16 code units");

constexpr uint32_t kMutexWaitMs = 2000;
constexpr int64_t kRollCheckIntervalSeconds = 900;

bool hasByteOrderMark(const unsigned char* bytes) {
    return (bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF);
}

void appendTwoDigits(std::u16string& out, int value) {
    out += static_cast<char16_t>(u'0' + (value / 10) % 10);
    out += static_cast<char16_t>(u'0' + value % 10);
}

void appendDecimal(std::u16string& out, uint64_t value) {
    char16_t digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) out += digits[--n];
}

// Releases the named mutex on every way out of a log call.
class HeldMutex {
public:
    explicit HeldMutex(NamedMutex* mutex) : mutex_(mutex) {}
    ~HeldMutex() {
        if (mutex_ != nullptr) mutex_->release();
    }
    HeldMutex(const HeldMutex&) = delete;
    HeldMutex& operator=(const HeldMutex&) = delete;

private:
    NamedMutex* mutex_;
};

}  // namespace

LogTargetDefault::LogTargetDefault() {
    setLogLevel(30);
    toWide("PellixWrapper", name);
    maskKeys = defaultMaskKeys();
    header = buildHeader(current());
    headerPending = false;
}

LogTargetDefault::~LogTargetDefault() { close(); }

bool LogTargetDefault::openLogFile(FileHandle& file) {
    auto& platform = current();
    if (wideOutput == 1) {
        unsigned char bytes[2] = {0, 0};
        int64_t read = platform.readFirstBytes(filePath, bytes, sizeof bytes);
        // Unreadable counts as marked, and so does an empty file: another program may be
        // creating it and about to write its mark.
        bool marked = read < 0 || read == 0 || (read >= 2 && hasByteOrderMark(bytes));
        if (!marked) {
            platform.closeFile(file);
            file = kNoFile;
            moveAside();
        }
    }
    FileHandle opened = platform.openForAppend(filePath);
    if (opened == kNoFile) {
        static constexpr unsigned char kUtf16Mark[] = {0xFF, 0xFE};
        static constexpr unsigned char kUtf8Mark[] = {0xEF, 0xBB, 0xBF};
        // The file appears with its mark in one step, so that a process starting at the same
        // moment never finds it empty. It fails when another process was first: both then
        // open that file.
        if (wideOutput == 1) {
            platform.createWithContent(filePath, kUtf16Mark, sizeof kUtf16Mark);
        } else {
            platform.createWithContent(filePath, kUtf8Mark, sizeof kUtf8Mark);
        }
        opened = platform.openForAppend(filePath);
        if (opened == kNoFile) return false;
    }
    if (file != kNoFile && file != opened) platform.closeFile(file);
    file = opened;
    return true;
}

bool LogTargetDefault::open() {
    if (!enabled) return false;
    if (filePath.empty() && !setDefaultPath()) return false;
    if (fileHandle == kNoFile && !openLogFile(fileHandle)) return false;
    auto& platform = current();
    if (!fileMutex) fileMutex = platform.openNamedMutex(fileName);
    int64_t now = static_cast<int64_t>(platform.utcMillis() / 1000);
    lastRollCheck = now;
    lastLineTime = now;
    bytesSinceRollCheck_ = 0;
    if (!fileMutex) {
        useMutex = false;
    } else if (useMutex && takeFileMutex(kMutexWaitMs)) {
        HeldMutex held(fileMutex.get());
        rollOverIfNeeded();
    } else if (useMutex) {
        holdRetriesBack();
    }
    isOpen = true;
    return true;
}

bool LogTargetDefault::close() {
    current().closeFile(fileHandle);
    fileHandle = kNoFile;
    fileMutex.reset();
    isOpen = false;
    return true;
}

bool LogTargetDefault::takeFileMutex(uint32_t timeoutMs) {
    NamedMutex::WaitResult result = fileMutex->wait(timeoutMs);
    return result == NamedMutex::WaitResult::Acquired ||
           result == NamedMutex::WaitResult::Abandoned;
}

void LogTargetDefault::holdRetriesBack() {
    uint64_t delay = retryDelayMs_.load();
    delay = delay == 0 ? kFirstRetryDelayMs : std::min(delay * 2, kLongestRetryDelayMs);
    retryDelayMs_.store(delay);
    retryAtMs_.store(current().utcMillis() + delay);
}

bool LogTargetDefault::takeLineMutex(NamedMutex*& held) {
    if (!fileMutex || !useMutex) {
        useMutex = false;
        return false;
    }
    // A holder that is stuck costs one full wait per retry delay, not one per line; a clock
    // set back ends the delay.
    uint64_t now = current().utcMillis();
    uint64_t retryAt = retryAtMs_.load();
    bool holdBack = retryAt != 0 && now < retryAt && retryAt - now <= kLongestRetryDelayMs;
    if (!takeFileMutex(holdBack ? 0 : kMutexWaitMs)) {
        ++lostLines;
        if (!holdBack) holdRetriesBack();
        return false;
    }
    retryAtMs_.store(0);
    retryDelayMs_.store(0);
    held = fileMutex.get();
    return true;
}

void LogTargetDefault::prepareLine(bool mutexHeld, const char16_t* ctx1, const char16_t* ctx2,
                                   const char16_t* ctx3, const char16_t* ctx4) {
    // Also by volume: a process that writes fast reaches the limit long before 900 s pass.
    if (mutexHeld &&
        (lastLineTime - lastRollCheck >= kRollCheckIntervalSeconds ||
         bytesSinceRollCheck_ >= rollOverLimit(minLevel)) &&
        rollOverIfNeeded()) {
        lastRollCheck = lastLineTime;
        bytesSinceRollCheck_ = 0;
    }
    if (headerPending) writeHeader(kLevelInfo, ctx1, ctx2, ctx3, ctx4, nullptr, false);
    if (!mutexHeld) return;
    uint64_t lost = lostLines.exchange(0);
    if (lost == 0) return;
    std::u16string text;
    appendDecimal(text, lost);
    text += lost == 1 ? u" log line is missing before this one"
                      : u" log lines are missing before this one";
    text += u": the log file was locked too long by another writer, or could not be written.";
    const char16_t* texts[6] = {ctx1, ctx2, ctx3, ctx4, nullptr, nullptr};
    // Still unwritten, they stay counted (the report itself is no lost line).
    if (!writeLine(kLevelWarn, texts, text, 0, Cut::None)) lostLines += lost;
}

bool LogTargetDefault::logWide(int level, const char16_t* ctx1, const char16_t* ctx2,
                               const char16_t* ctx3, const char16_t* ctx4, const char16_t* ctx5,
                               const char16_t* ctx6, const char16_t* format, va_list* args,
                               uint64_t timeMs, bool takeMutex) {
    if (level < minLevel) return true;
    NamedMutex* held = nullptr;
    if (takeMutex && !takeLineMutex(held)) return true;
    HeldMutex release(held);
    prepareLine(takeMutex, ctx1, ctx2, ctx3, ctx4);

    const char16_t* texts[6] = {ctx1, ctx2, ctx3, ctx4, ctx5, ctx6};
    if (format == nullptr) format = u"";
    bool written;
    if (args == nullptr) {
        written = writeLine(level, texts, format, timeMs, Cut::None);
    } else {
        char16_t message[kMessageCapacity];
        size_t length = pellix::formatWide(message, kMessageCapacity, format, *args);
        if (length + 1 < kMessageCapacity) {
            written = writeLine(level, texts, std::u16string_view(message, length), timeMs, Cut::None);
        } else {
            // Perhaps cut: the text is filtered before the cut, so that a secret across the cut
            // is masked; formatted up to a bound, past which an element is masked to the end.
            std::u16string whole(kFilterWindow, u'\0');
            whole.resize(pellix::formatWide(whole.data(), whole.size(), format, *args));
            written = writeLine(level, texts, whole, timeMs, Cut::Units);
        }
    }
    if (!written) ++lostLines;
    return true;
}

bool LogTargetDefault::logNarrow(int level, const char16_t* ctx1, const char16_t* ctx2,
                                 const char16_t* ctx3, const char16_t* ctx4, const char* ctx5,
                                 const char* ctx6, const char* format, va_list* args,
                                 uint64_t timeMs, bool takeMutex) {
    if (level < minLevel) return true;
    NamedMutex* held = nullptr;
    if (takeMutex && !takeLineMutex(held)) return true;
    HeldMutex release(held);
    prepareLine(takeMutex, ctx1, ctx2, ctx3, ctx4);

    std::string narrowMessage;
    Cut cut = Cut::None;
    if (format != nullptr && args != nullptr) {
        std::string escaped;
        const char* safe = pellix::withoutWriteBack(format, escaped);
        char message[kMessageCapacity];
        va_list whole;
        va_copy(whole, *args);
        int length = std::vsnprintf(message, sizeof message, safe, *args);
        if (length > 0 && static_cast<size_t>(length) < kMessageCapacity) {
            narrowMessage.assign(message, static_cast<size_t>(length));
        } else if (length > 0) {
            // Cut after filtering, so that a secret across the cut is masked.
            narrowMessage.resize(std::min(static_cast<size_t>(length), kFilterWindow) + 1);
            std::vsnprintf(narrowMessage.data(), narrowMessage.size(), safe, whole);
            narrowMessage.pop_back();
            cut = Cut::Utf8Bytes;
        }
        va_end(whole);
    } else if (format != nullptr) {
        narrowMessage = format;
    }
    std::u16string wide5, wide6, message;
    if (ctx5 != nullptr) toWide(ctx5, wide5);
    if (ctx6 != nullptr) toWide(ctx6, wide6);
    toWide(narrowMessage, message);
    const char16_t* texts[6] = {ctx1, ctx2, ctx3, ctx4, wide5.c_str(), wide6.c_str()};
    if (!writeLine(level, texts, message, timeMs, cut)) ++lostLines;
    return true;
}

void LogTargetDefault::appendTimestamp(std::u16string& line, int64_t seconds,
                                       unsigned milliseconds) {
    if (seconds != stampSecond_) {
        pellix::platform::LocalTime t;
        stampText_.clear();
        if (current().localTime(seconds, t)) {
            // "%x %X" in the "C" locale: 12/19/24 14:03:07.
            appendTwoDigits(stampText_, t.month);
            stampText_ += u'/';
            appendTwoDigits(stampText_, t.day);
            stampText_ += u'/';
            appendTwoDigits(stampText_, t.year % 100);
            stampText_ += u' ';
            appendTwoDigits(stampText_, t.hour);
            stampText_ += u':';
            appendTwoDigits(stampText_, t.minute);
            stampText_ += u':';
            appendTwoDigits(stampText_, t.second);
        }
        stampSecond_ = seconds;
    }
    line += stampText_;
    line += u':';
    line += static_cast<char16_t>(u'0' + milliseconds / 100 % 10);
    line += static_cast<char16_t>(u'0' + milliseconds / 10 % 10);
    line += static_cast<char16_t>(u'0' + milliseconds % 10);
}

bool LogTargetDefault::writeLine(int level, const char16_t* const texts[6],
                                 std::u16string_view message, uint64_t timeMs, Cut cut) {
    auto& platform = current();
    uint64_t now = timeMs != 0 ? timeMs : platform.utcMillis();
    uint64_t seconds = now / 1000;
    auto milliseconds = static_cast<unsigned>(now - seconds * 1000);
    lastLineTime = static_cast<int64_t>(seconds);

    // filterMessage, without a copy for the usual message that holds nothing to filter.
    if (containsToken(message)) {
        level = kLevelWarn;
        message = kTokenNotice;
    } else if (mayHoldCredential(message)) {
        filtered_ = maskCredentials(message, maskKeys);
        message = filtered_;
    }
    if (cut != Cut::None) {
        if (message.data() != filtered_.data()) filtered_.assign(message);
        cutMessage(filtered_, cut);
        message = filtered_;
    }

    std::u16string& line = line_;
    line.clear();
    appendTimestamp(line, static_cast<int64_t>(seconds), milliseconds);
    line += separator;
    line += u'[';
    line += levelNameText(level);
    line += u']';
    line += separator;
    for (int i = 0; i < 6; ++i) {
        if (texts[i] != nullptr) line += texts[i];
        line += separator;
    }
    appendDecimal(line, platform.currentThreadId());
    line += separator;
    line += message;
    size_t bytes;
    int written;
    if (wideOutput == 1) {
        written = writeLineWide(line);
        bytes = (line.size() + 2) * sizeof(char16_t);
    } else {
        std::string narrow;
        toUtf8(line, narrow);
        written = writeLineNarrow(narrow);
        bytes = narrow.size() + 2;
    }
    if (written == 0) return false;
    bytesSinceRollCheck_ += bytes;
    return true;
}

void LogTargetDefault::cutMessage(std::u16string& message, Cut cut) {
    constexpr size_t kLimit = kMessageCapacity - 1;
    if (cut == Cut::Units && message.size() > kLimit) {
        message.resize(kLimit);
    } else if (cut == Cut::Utf8Bytes && message.size() > kLimit / 3) {
        std::string bytes;
        toUtf8(message, bytes);
        if (bytes.size() > kLimit) {
            bytes.resize(kLimit);
            message.clear();
            toWide(bytes, message);
        }
    }
}

int LogTargetDefault::writeLineWide(const std::u16string& line) {
    // Text and line end in one write at the end of the file, so that no other writer can
    // land between them.
    out_.assign(line);
    out_ += u"\r\n";
    return current().append(fileHandle, out_.data(), out_.size() * sizeof(char16_t)) ? 1 : 0;
}

int LogTargetDefault::writeLineNarrow(const std::string& line) {
    std::string buffer = line + "\r\n";
    return current().append(fileHandle, buffer.data(), buffer.size()) ? 1 : 0;
}

void LogTargetDefault::writeHeader(int level, const char16_t* ctx1, const char16_t* ctx2,
                                   const char16_t* ctx3, const char16_t* ctx4,
                                   const LogHeader* given, bool takeMutex) {
    headerPending = false;
    LogHeader block;
    if (given != nullptr && !given->merge) {
        block = *given;
    } else {
        if (given != nullptr) {
            if (!given->topLine.empty()) header.topLine = given->topLine;
            for (const auto& [label, value] : given->entries) header.entries[label] = value;
            if (!given->bottomLine.empty()) header.bottomLine = given->bottomLine;
        }
        block = header;
    }
    auto writeOne = [&](const std::u16string& text) {
        logWide(level, ctx1, ctx2, ctx3, ctx4, nullptr, nullptr, text.c_str(), nullptr, 0,
                takeMutex);
    };
    if (!block.topLine.empty()) writeOne(block.topLine);
    for (const auto& [label, value] : block.entries) writeOne(label + value);
    if (!block.bottomLine.empty()) writeOne(block.bottomLine);
}

}  // namespace vovo
