// A private folder as the process's temporary and state folder (so that no test touches the
// user's real log folder, markers or mutex), a Platform with a settable clock and UTC as local
// time, and readers for the UTF-16 log files written into it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "filelog/log_target_default.h"
#include "platform/platform.h"
#include "unit/filelog/system/test_system.h"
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
        using namespace std::chrono;
        const sys_seconds time{seconds{utcSeconds}};
        const sys_days day = floor<days>(time);
        const year_month_day date{day};
        const hh_mm_ss clock{time - day};
        out = {static_cast<int>(date.year()),          static_cast<int>(unsigned(date.month())),
               static_cast<int>(unsigned(date.day())), static_cast<int>(clock.hours().count()),
               static_cast<int>(clock.minutes().count()),
               static_cast<int>(clock.seconds().count())};
        return true;
    }
    std::unique_ptr<platform::NamedMutex> openNamedMutex(const std::u16string& name) override {
        return platform::Platform::openNamedMutex(test_system::privateMutexName(name));
    }
};

inline std::u16string u16(const std::string& utf8) { return StringUtils::AsNative(utf8); }
inline std::string u8(const std::u16string& utf16) { return StringUtils::AsUtf8(utf16); }
// A path as the library's text, with the system's separators.
inline std::u16string pathText(const std::filesystem::path& path) { return path.u16string(); }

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

// A private folder for the test: the temporary and the state folder are `root`, the log folder
// is root/Brimwell/Orlo, and the marker folder `temp` (made by SetUp) is one of the two.
class FileLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = test_system::makePrivateFolder();
        for (const std::string& name : test_system::logFolderVariables()) {
            savedVariables_.emplace_back(name, test_system::environmentValue(name));
            test_system::setEnvironmentValue(name, u8(pathText(root)));
        }
        temp = test_system::markerFolder(root);
        ASSERT_EQ(std::filesystem::path(clock.markerFolder(true)), temp / "");
    }
    void TearDown() override {
        for (const auto& [name, value] : savedVariables_) {
            test_system::setEnvironmentValue(name, value);
        }
        test_system::forgetNamedMutexes(temp);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // A target writing `name` in the per-user folder, opened, with a mutex name of this
    // process only (tests of other programs run at the same time).
    std::unique_ptr<vovo::LogTargetDefault> makeTarget(int level = 10,
                                                       const std::string& name = "") {
        auto target = std::make_unique<vovo::LogTargetDefault>();
        target->fileName = u16(name.empty() ? uniqueName() : name);
        target->setLogLevel(level);
        target->filePath = pathText(temp / target->fileName);
        return target;
    }
    // Also the name of the named mutex.
    std::string uniqueName() {
        std::string name = "T";
        name += std::to_string(test_system::processId());
        name += '-';
        name += std::to_string(++counter_);
        name += ".log";
        return name;
    }
    std::filesystem::path pathOf(const vovo::LogTargetDefault& target) {
        return std::filesystem::path(target.filePath);
    }

    TestPlatform clock;
    platform::ScopedPlatform installed{clock};
    std::filesystem::path root;
    std::filesystem::path temp;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> savedVariables_;
    int counter_ = 0;
};

}  // namespace pellix::testing
