// Where the POSIX platform finds the language and names the system: the locale variables, the
// user's setting file, the system's own name. The Windows sources are tested in tests/windows.
#include <stdlib.h>

#include "filelog/session_header.h"
#include "unit/filelog/filelog_fixture.h"

namespace pellix::testing {
namespace {

namespace fs = std::filesystem;

constexpr uint16_t id(uint16_t primary, uint16_t sub) {
    return static_cast<uint16_t>(primary | (sub << 10));
}

TEST(LocaleEnvironmentPosix, GivesTheWindowsLanguageIds) {
    struct Row {
        const char* all;
        const char* messages;
        uint16_t expected;
    };
    const Row rows[] = {{"", "en_GB.UTF-8", id(0x09, 2)}, {"fr_CA.UTF-8", "de_DE", id(0x0C, 3)},
                        {"", "C", 0},                     {"", "pt_PT@euro", id(0x16, 2)},
                        {"", "ar_MA", id(0x01, 6)},       {"", "xx_YY", 0}};
    for (const Row& row : rows) {
        setenv("LC_ALL", row.all, 1);
        setenv("LC_MESSAGES", row.messages, 1);
        EXPECT_EQ(platform::current().userUiLanguage(), row.expected) << row.messages;
    }
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
}

using FileLogPosix = FileLogTest;

TEST_F(FileLogPosix, TheStoredPreferenceIsTheFirstLineOfTheUsersSettingFile) {
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    EXPECT_EQ(u8(platform::current().languagePreference()), "");
    fs::create_directories(root / "Tamsa" / "Molvi");
    writeBytes(root / "Tamsa" / "Molvi" / "BrimLangPref", "de_CH\r\nignored");
    EXPECT_EQ(u8(platform::current().languagePreference()), "de_CH");
    writeBytes(root / "Tamsa" / "Molvi" / "BrimLangPref", std::string("it_IT\0x", 7));
    EXPECT_EQ(u8(platform::current().languagePreference()), "it_IT");
    unsetenv("XDG_CONFIG_HOME");
}

TEST_F(FileLogPosix, ALinuxMachineIsNeverNamedAsAWindowsVersion) {
    vovo::LogTargetDefault target;
    EXPECT_NE(u8(target.header.entries[u"OS Name: "]).find("Windows"), 0u);
}

}  // namespace
}  // namespace pellix::testing
