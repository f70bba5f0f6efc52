#include "filelog/log_target_default.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <mutex>
#include <set>

#include "filelog/log_paths.h"
#include "filelog/sensitive_filter.h"
#include "filelog/session_header.h"
#include "logging/level_names.h"
#include "util/per_thread.h"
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

// true the first time the process asks with this text: what is said on stderr, or in the log,
// is said once however many targets and set-ups meet it.
bool firstTime(const std::u16string& text) {
    static std::mutex lock;
    static auto* said = new std::set<std::u16string>();  // never freed: logging outlives exit
    std::lock_guard<std::mutex> guard(lock);
    return said->insert(text).second;
}

void sayOnStderr(const std::u16string& text) {
    if (!firstTime(u"stderr:" + text)) return;
    std::string narrow;
    toUtf8(text, narrow);
    std::fprintf(stderr, "PellixWrapper: %s\n", narrow.c_str());
}

// The calling thread's buffer for the line of a log call: lines are composed before the mutex
// is taken, so each thread has its own. It only grows: a line is its first units, and a message
// is formatted into it in place.
std::u16string& threadLine() {
    return pellix::perThread<struct LineTag, std::u16string>();
}

std::u16string& threadFiltered() {
    return pellix::perThread<struct FilteredTag, std::u16string>();
}

// The calling thread's id in decimal, made again only when the id changes (a forked child).
std::u16string_view threadIdText(uint64_t id) {
    thread_local uint64_t madeFor = 0;
    constexpr size_t kDigits = 24;
    thread_local char16_t digits[kDigits];
    thread_local size_t count = 0;
    if (count == 0 || id != madeFor) {
        count = 0;
        for (uint64_t rest = id;; rest /= 10) {
            digits[kDigits - ++count] = static_cast<char16_t>(u'0' + rest % 10);
            if (rest < 10) break;
        }
        madeFor = id;
    }
    return std::u16string_view(digits + kDigits - count, count);
}

// What stands in a line between its time stamp and its message, " | [INFO] | ctx1 | ... |
// ctx6 | thread | ", as last made by the calling thread, with what it was made of: a thread's
// lines mostly repeat it, and a repeated one is compared unit by unit and copied in one piece.
struct LineHead {
    std::u16string separator;
    int level = 0;
    uint64_t threadId = 0;
    std::u16string contexts[6];
    std::u16string text;
    bool made = false;
};

LineHead& threadHead() {
    return pellix::perThread<LineHead, LineHead>();
}

// true when the text (null: empty) is `known`, which holds no terminator of its own: one pass,
// which stops at the first unit that differs, so never reads past the text's terminator.
bool sameText(const char16_t* text, const std::u16string& known) {
    if (text == nullptr) return known.empty();
    const char16_t* k = known.data();
    const size_t n = known.size();
    for (size_t i = 0; i < n; ++i) {
        if (text[i] != k[i]) return false;
    }
    return text[n] == 0;
}

// Makes the head anew from its parts, apart from the line's code: most lines repeat the last.
[[gnu::cold, gnu::noinline]] void makeHead(LineHead& cached, const std::u16string& separator,
                                           int level, uint64_t threadId,
                                           const char16_t* const texts[6]) {
    cached.made = false;  // a throw below leaves it unused
    std::u16string& text = cached.text;
    text.clear();
    text += separator;
    text += u'[';
    text += levelNameText(level);
    text += u']';
    text += separator;
    for (int i = 0; i < 6; ++i) {
        cached.contexts[i] = texts[i] != nullptr ? texts[i] : u"";
        text += cached.contexts[i];
        text += separator;
    }
    text += threadIdText(threadId);
    text += separator;
    cached.separator = separator;
    cached.level = level;
    cached.threadId = threadId;
    cached.made = true;
}

// The line buffer holds at least `size` units (it keeps what it held).
char16_t* roomFor(std::u16string& line, size_t size) {
    if (line.size() < size) line.resize(size);
    return line.data();
}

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

// "%x %X" in the "C" locale, 12/19/24 14:03:07, and ':' into `out` (at most `room` units);
// how many. Once a second of line time, apart from the line's code.
[[gnu::cold, gnu::noinline]] size_t stampOfSecond(int64_t seconds, char16_t* out, size_t room) {
    pellix::platform::LocalTime t;
    std::u16string text;
    if (current().localTime(seconds, t)) {
        appendTwoDigits(text, t.month);
        text += u'/';
        appendTwoDigits(text, t.day);
        text += u'/';
        appendTwoDigits(text, t.year % 100);
        text += u' ';
        appendTwoDigits(text, t.hour);
        text += u':';
        appendTwoDigits(text, t.minute);
        text += u':';
        appendTwoDigits(text, t.second);
    }
    text += u':';
    const size_t length = std::min(text.size(), room);
    std::copy_n(text.begin(), length, out);
    return length;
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
    setLogLevel(pellix::kInfo);
    toWide("PellixWrapper", name);
    maskKeys = defaultMaskKeys();
    header = buildHeader(current());
    headerPending = false;
}

LogTargetDefault::~LogTargetDefault() { close(); }

void LogTargetDefault::sayLogIsOff(const std::u16string& reason) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) sayOnStderr(u"the log is off: " + reason + u".");
}

bool LogTargetDefault::openLogFile(FileHandle& file) {
    auto& platform = current();
    if (wideOutput == 1) {
        unsigned char bytes[2] = {0, 0};
        int64_t read = platform.readFirstBytes(filePath, bytes, sizeof bytes);
        // Unreadable counts as marked. A file shorter than its mark is moved aside too: the
        // file is only ever made with its mark in place, so nothing is about to write one.
        bool marked = read < 0 || (read >= 2 && hasByteOrderMark(bytes));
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
    if (&file == &fileHandle && !platform.identityOfFile(opened, openIdentity_)) {
        openIdentity_ = {};
    }
    return true;
}

bool LogTargetDefault::open() {
    if (!enabled) return false;
    if (filePath.empty() && !setDefaultPath()) return false;
    if (fileHandle == kNoFile && !openLogFile(fileHandle)) return false;
    auto& platform = current();
    if (!fileMutex) {
        fileMutex = platform.openNamedMutex(fileName);
        if (fileMutex && !fileMutex->notice().empty()) {
            mutexNotice_ = fileMutex->notice();
            sayOnStderr(mutexNotice_);
        }
    }
    lastCheckMs_ = platform.utcMillis();
    bytesSinceCheck_ = 0;
    linesSinceCheck_ = 0;
    if (!fileMutex) {
        if (useMutex) sayOnStderr(u"The log lock of " + filePath + u" cannot be had; the log is off.");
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

[[gnu::hot]]
bool LogTargetDefault::takeLineMutex(NamedMutex*& held) {
    if (!fileMutex || !useMutex) {
        useMutex = false;
        return false;
    }
    // A holder that is stuck costs one full wait per retry delay, not one per line; a clock
    // set back ends the delay.
    uint64_t retryAt = retryAtMs_.load();
    bool holdBack = false;
    if (retryAt != 0) {  // the clock only when a delay runs
        uint64_t now = current().utcMillis();
        holdBack = now < retryAt && retryAt - now <= kLongestRetryDelayMs;
    }
    if (!takeFileMutex(holdBack ? 0 : kMutexWaitMs)) {
        ++lostLines;
        if (!holdBack) holdRetriesBack();
        return false;
    }
    // Stored only when set: a store of the default ordering is a full barrier, on every line.
    if (retryAtMs_.load(std::memory_order_relaxed) != 0) retryAtMs_.store(0);
    if (retryDelayMs_.load(std::memory_order_relaxed) != 0) retryDelayMs_.store(0);
    held = fileMutex.get();
    return true;
}

bool LogTargetDefault::lineNeedsPreparing(bool mutexHeld, uint64_t now) const {
    if (headerPending) return true;
    if (!mutexHeld) return false;
    // A clock set back counts as time passed.
    const bool fileLookDue = now < lastCheckMs_ || now - lastCheckMs_ >= kFileCheckIntervalMs ||
                             bytesSinceCheck_ >= kFileCheckBytes;
    return fileLookDue || !mutexNotice_.empty() ||
           lostLines.load(std::memory_order_relaxed) != 0;
}

// Out of the way of the usual line, which needs none of it (lineNeedsPreparing): its code stays
// apart from the line's own.
[[gnu::cold]]
void LogTargetDefault::checkFile(uint64_t now) {
    auto& platform = current();
    // A clock set back counts as time passed.
    if (now >= lastCheckMs_ && now - lastCheckMs_ < kFileCheckIntervalMs &&
        bytesSinceCheck_ < kFileCheckBytes) {
        return;
    }
    lastCheckMs_ = now;
    pellix::platform::FileIdentity atPath;
    bool present = platform.identityOfPath(filePath, atPath);
    if (!present || atPath.device != openIdentity_.device || atPath.inode != openIdentity_.inode) {
        // Deleted, or moved aside and replaced: the lines since the last look went to the file
        // open, and are lost with it when it is gone.
        pellix::platform::FileIdentity open;
        if (platform.identityOfFile(fileHandle, open) && open.links == 0) {
            lostLines += linesSinceCheck_;
        }
        platform.closeFile(fileHandle);
        fileHandle = kNoFile;
        present = openLogFile(fileHandle) && platform.identityOfPath(filePath, atPath);
    }
    bytesSinceCheck_ = 0;
    linesSinceCheck_ = 0;
    if (present && atPath.size >= rollOverLimit(minLevel)) rollOverIfNeeded();
}

[[gnu::cold]]
void LogTargetDefault::prepareLine(bool mutexHeld, uint64_t lineTime, const char16_t* ctx1,
                                   const char16_t* ctx2, const char16_t* ctx3,
                                   const char16_t* ctx4) {
    if (mutexHeld) checkFile(lineTime);
    if (headerPending) writeHeader(pellix::kInfo, ctx1, ctx2, ctx3, ctx4, nullptr, false);
    if (!mutexHeld) return;
    const char16_t* texts[6] = {ctx1, ctx2, ctx3, ctx4, nullptr, nullptr};
    if (!mutexNotice_.empty()) {
        if (firstTime(u"log:" + mutexNotice_)) writeLine(pellix::kWarn, texts, mutexNotice_, 0);
        mutexNotice_.clear();
    }
    // Looked at before it is taken: an exchange is a full barrier, and almost always finds 0.
    if (lostLines.load(std::memory_order_relaxed) == 0) return;
    uint64_t lost = lostLines.exchange(0);
    if (lost == 0) return;
    std::u16string text;
    appendDecimal(text, lost);
    text += lost == 1 ? u" log line is missing before this one"
                      : u" log lines are missing before this one";
    text += u": the log file was locked too long by another writer, or could not be written.";
    // Still unwritten, they stay counted (the report itself is no lost line).
    if (!writeLine(pellix::kWarn, texts, text, 0)) lostLines += lost;
}

[[gnu::hot]]
bool LogTargetDefault::logWide(int level, const char16_t* ctx1, const char16_t* ctx2,
                               const char16_t* ctx3, const char16_t* ctx4, const char16_t* ctx5,
                               const char16_t* ctx6, const char16_t* format, va_list* args,
                               uint64_t timeMs, bool takeMutex) {
    if (level < minLevel) return true;
    // A line written inside another (the header, under a mutex already held) has its own.
    std::u16string nested;
    std::u16string& line = takeMutex ? threadLine() : nested;
    const char16_t* texts[6] = {ctx1, ctx2, ctx3, ctx4, ctx5, ctx6};
    if (format == nullptr) format = u"";
    size_t size = 0;
    if (args == nullptr) {
        size = composeLine(line, level, texts, format, Cut::None);
    } else {
        // Formatted straight behind the line's head; a message that holds what the filter
        // changes, or that does not fit, is composed again from a copy.
        std::u16string_view head = headFor(level, texts);
        const size_t start = kStampRoom + head.size();
        char16_t* out = roomFor(line, start + kMessageCapacity + 2);
        std::char_traits<char16_t>::copy(out + kStampRoom, head.data(), head.size());
        const size_t length = pellix::formatWide(out + start, kMessageCapacity, format, *args);
        const std::u16string_view message(out + start, length);
        const SensitiveHints hints = length + 1 < kMessageCapacity ? sensitiveHints(message)
                                                                   : SensitiveHints{};
        if (length + 1 >= kMessageCapacity) {
            // Perhaps cut: the text is filtered before the cut, so that a secret across the cut
            // is masked; formatted up to a bound, past which an element is masked to the end.
            std::u16string whole(kFilterWindow, u'\0');
            whole.resize(pellix::formatWide(whole.data(), whole.size(), format, *args));
            size = composeLine(line, level, texts, whole, Cut::Units);
        } else if (hints.token || hints.credential) {
            const std::u16string copy(message);
            size = composeLine(line, level, texts, copy, Cut::None);
        } else {
            out[start + length] = u'\r';
            out[start + length + 1] = u'\n';
            size = start + length + 2;
        }
    }
    writeUnderMutex(line, size, takeMutex, timeMs, ctx1, ctx2, ctx3, ctx4);
    return true;
}

void LogTargetDefault::writeUnderMutex(std::u16string& line, size_t length, bool takeMutex,
                                       uint64_t timeMs, const char16_t* ctx1,
                                       const char16_t* ctx2, const char16_t* ctx3,
                                       const char16_t* ctx4) {
    NamedMutex* held = nullptr;
    if (takeMutex && !takeLineMutex(held)) return;
    HeldMutex release(held);
    // Taken under the mutex, so that the lines of all writers stand in the order of time.
    const uint64_t lineTime = timeMs != 0 ? timeMs : current().utcMillis();
    if (lineNeedsPreparing(takeMutex, lineTime)) {
        prepareLine(takeMutex, lineTime, ctx1, ctx2, ctx3, ctx4);
    }
    if (!writeComposed(line, length, lineTime)) ++lostLines;
}

bool LogTargetDefault::logNarrow(int level, const char16_t* ctx1, const char16_t* ctx2,
                                 const char16_t* ctx3, const char16_t* ctx4, const char* ctx5,
                                 const char* ctx6, const char* format, va_list* args,
                                 uint64_t timeMs, bool takeMutex) {
    if (level < minLevel) return true;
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
    std::u16string nested;
    std::u16string& line = takeMutex ? threadLine() : nested;
    const size_t size = composeLine(line, level, texts, message, cut);
    writeUnderMutex(line, size, takeMutex, timeMs, ctx1, ctx2, ctx3, ctx4);
    return true;
}

[[gnu::hot]]
std::u16string_view LogTargetDefault::stampFor(int64_t seconds, unsigned milliseconds) {
    if (seconds != stampSecond_) {
        stampSecondLength_ = stampOfSecond(seconds, stamp_, kStampRoom + 1);
        stampSecond_ = seconds;
    }
    char16_t* tail = stamp_ + stampSecondLength_;
    tail[0] = static_cast<char16_t>(u'0' + milliseconds / 100 % 10);
    tail[1] = static_cast<char16_t>(u'0' + milliseconds / 10 % 10);
    tail[2] = static_cast<char16_t>(u'0' + milliseconds % 10);
    return std::u16string_view(stamp_, stampSecondLength_ + 3);
}

size_t LogTargetDefault::composeLine(std::u16string& line, int level,
                                     const char16_t* const texts[6],
                                     std::u16string_view message, Cut cut) {
    // The one filter of a message: a token puts the notice, at warning level, in its place;
    // credentials are masked. The usual message, which holds neither, is not copied.
    std::u16string& filtered = threadFiltered();
    const SensitiveHints hints = sensitiveHints(message);
    if (hints.token && containsToken(message)) {
        level = pellix::kWarn;
        message = kTokenNotice;
    } else if (hints.credential) {
        filtered = maskCredentials(message, maskKeys);
        message = filtered;
    }
    if (cut != Cut::None) {
        if (message.data() != filtered.data()) filtered.assign(message);
        cutMessage(filtered, cut);
        message = filtered;
    }

    std::u16string_view head = headFor(level, texts);
    const size_t size = kStampRoom + head.size() + message.size() + 2;
    char16_t* out = roomFor(line, size) + kStampRoom;
    std::char_traits<char16_t>::copy(out, head.data(), head.size());
    out += head.size();
    std::char_traits<char16_t>::copy(out, message.data(), message.size());
    out += message.size();
    *out++ = u'\r';
    *out++ = u'\n';
    return size;
}

[[gnu::hot]]
std::u16string_view LogTargetDefault::headFor(int level, const char16_t* const texts[6]) {
    LineHead& cached = threadHead();
    const uint64_t threadId = current().currentThreadId();
    bool same = cached.made && cached.level == level && cached.threadId == threadId &&
                cached.separator == separator;
    for (int i = 0; i < 6 && same; ++i) same = sameText(texts[i], cached.contexts[i]);
    if (same) return cached.text;
    makeHead(cached, separator, level, threadId, texts);
    return cached.text;
}

bool LogTargetDefault::writeComposed(std::u16string& line, size_t length, uint64_t timeMs) {
    auto& platform = current();
    uint64_t now = timeMs != 0 ? timeMs : platform.utcMillis();
    uint64_t seconds = now / 1000;
    auto milliseconds = static_cast<unsigned>(now - seconds * 1000);
    // The stamp ends where its room ends; a shorter one (no local time) starts later.
    std::u16string_view stamp = stampFor(static_cast<int64_t>(seconds), milliseconds);
    if (stamp.size() > kStampRoom) stamp = stamp.substr(stamp.size() - kStampRoom);
    const size_t start = kStampRoom - stamp.size();
    std::copy(stamp.begin(), stamp.end(), line.begin() + static_cast<std::ptrdiff_t>(start));
    std::u16string_view text(line.data() + start, length - start);
    size_t bytes;
    int written;
    if (wideOutput == 1) {
        written = platform.append(fileHandle, text.data(), text.size() * sizeof(char16_t)) ? 1 : 0;
        bytes = text.size() * sizeof(char16_t);
    } else {
        std::string narrow;
        toUtf8(std::u16string(text), narrow);
        written = platform.append(fileHandle, narrow.data(), narrow.size()) ? 1 : 0;
        bytes = narrow.size();
    }
    if (written == 0) return false;
    bytesSinceCheck_ += bytes;
    ++linesSinceCheck_;
    return true;
}

bool LogTargetDefault::writeLine(int level, const char16_t* const texts[6],
                                 std::u16string_view message, uint64_t timeMs) {
    std::u16string line;
    const size_t length = composeLine(line, level, texts, message, Cut::None);
    return writeComposed(line, length, timeMs);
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
