// A private temporary folder as TMPDIR, a Platform with a settable clock and UTC as local time,
// and readers for the UTF-16 log files written into it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "filelog/log_target_default.h"
#include "platform/platform.h"
#include "util/string_utils.h"

namespace pellix::testing {

// Local time is UTC here, so that dated names and timestamps do not depend on the machine.
class TestPlatform : public platform::Platform {
public:
    // 0: the real clock.
    uint64_t fixedMillis = 0;
    uint64_t utcMillis() override {
        return fixedMillis != 0 ? fixedMillis : platform::Platform::utcMillis();
    }
    uint32_t fixedThread = 0;
    uint32_t currentThreadId() override {
        return fixedThread != 0 ? fixedThread : platform::Platform::currentThreadId();
    }
    bool localTime(int64_t utcSeconds, platform::LocalTime& out) override {
        time_t t = static_cast<time_t>(utcSeconds);
        struct tm parts {};
        if (gmtime_r(&t, &parts) == nullptr) return false;
        out = {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
               parts.tm_hour,        parts.tm_min,     parts.tm_sec};
        return true;
    }
};

inline std::u16string u16(const std::string& utf8) { return StringUtils::AsNative(utf8); }
inline std::string u8(const std::u16string& utf16) { return StringUtils::AsUtf8(utf16); }

inline std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of a UTF-16LE file after its byte-order mark, as UTF-8, without their CR LF.
// `marked` tells whether the file began with FF FE.
inline std::vector<std::string> readLines(const std::filesystem::path& path,
                                          bool* marked = nullptr) {
    std::string bytes = readBytes(path);
    bool hasMark = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                   static_cast<unsigned char>(bytes[1]) == 0xFE;
    if (marked != nullptr) *marked = hasMark;
    std::u16string text;
    for (size_t i = hasMark ? 2 : 0; i + 1 < bytes.size(); i += 2) {
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find(u"\r\n", start)) != std::u16string::npos; start = end + 2) {
        lines.push_back(u8(text.substr(start, end - start)));
    }
    if (start < text.size()) lines.push_back("<unterminated>" + u8(text.substr(start)));
    return lines;
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline const std::string kMark = "\xFF\xFE";

// A private TMPDIR for the test; the library's per-user folder inside it is `temp`.
class FileLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pellix-filelog-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        const char* old = getenv("TMPDIR");
        if (old != nullptr) savedTmpdir = old;
        hadTmpdir = old != nullptr;
        setenv("TMPDIR", root.c_str(), 1);
        temp = root / ("pellix-" + std::to_string(geteuid()));
        ASSERT_FALSE(u8(clock.tempFolder()).empty());
    }
    void TearDown() override {
        if (hadTmpdir) {
            setenv("TMPDIR", savedTmpdir.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        for (const std::string& name : mutexNames_) {
            shm_unlink(("/pellix-" + std::to_string(geteuid()) + "-" + name).c_str());
        }
    }

    // A target writing `name` in the per-user folder, opened, with a mutex name of this
    // process only (tests of other programs run at the same time).
    std::unique_ptr<vovo::LogTargetDefault> makeTarget(int level = 10,
                                                       const std::string& name = "") {
        auto target = std::make_unique<vovo::LogTargetDefault>();
        target->fileName = u16(name.empty() ? uniqueName() : name);
        target->setLogLevel(level);
        target->filePath = u16((temp / u8(target->fileName)).string());
        return target;
    }
    // Also the name of the named mutex, which the test removes at its end.
    std::string uniqueName() {
        mutexNames_.push_back("T" + std::to_string(getpid()) + "-" + std::to_string(++counter_) +
                              ".log");
        return mutexNames_.back();
    }
    std::filesystem::path pathOf(const vovo::LogTargetDefault& target) {
        return u8(target.filePath);
    }

    TestPlatform clock;
    platform::ScopedPlatform installed{clock};
    std::filesystem::path root;
    std::filesystem::path temp;

private:
    std::string savedTmpdir;
    bool hadTmpdir = false;
    int counter_ = 0;
    std::vector<std::string> mutexNames_;
};

}  // namespace pellix::testing
