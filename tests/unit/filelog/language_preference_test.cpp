/*
 * Tests how a language code is chosen: a stored preference is returned as it stands, and when it
 * is empty the code is derived from the Windows language ids. The parameterized test copies a
 * table row into a fake platform and hands that platform straight to getLanguagePreference, so
 * nothing is installed globally. Two further tests call the lookups for language codes and Windows
 * version names directly.
 */
#include "filelog/language_preference.h"

#include <gtest/gtest.h>

#include "filelog/session_header.h"
#include "filelog_fixture.h"

namespace pellix::testing {
namespace {

// Packs a Windows language id: the primary language in the low 10 bits, the sublanguage above
// them. id(0x09, 2) is 0x09 | 0x0800 = 0x0809. Nothing is masked, so a primary of 0x400 or more
// would run into the sublanguage.
constexpr uint16_t id(uint16_t primary, uint16_t sub) {
    return static_cast<uint16_t>(primary | (sub << 10));
}

class Languages : public platform::Platform {
public:
    std::u16string stored;
    uint16_t display = 0;
    uint16_t standard = 0;
    std::u16string languagePreference() override { return stored; }
    uint16_t userUiLanguage() override { return display; }
    uint16_t userDefaultLanguage() override { return standard; }
};

// An empty stored text stands for "no preference stored"; the two ids decide then.
struct LanguageCase {
    const char* name;
    const char* stored;
    uint16_t display;
    uint16_t standard;
    const char* code;
};

class LanguagePreference : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(LanguagePreference, ComesFromTheStoredTextOrTheTable) {
    Languages languages;
    languages.stored = u16(GetParam().stored);
    languages.display = GetParam().display;
    languages.standard = GetParam().standard;
    EXPECT_EQ(u8(vovo::getLanguagePreference(languages)), GetParam().code);
}

// The default language matters in the French Canada rows: French of France turns the result into
// fr_FR, German leaves fr_CA. A sublanguage may share another one's code, as Australian English
// gets en_US and Algerian Arabic gets fr_MA. Catalan, Thai and the id 0 end at en_US.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguagePreference,
    ::testing::Values(
        LanguageCase{"StoredTextWins", "de_CH", id(0x09, 2), 0, "de_CH"},
        LanguageCase{"StoredNonsenseWins", "banana", id(0x09, 2), 0, "banana"},
        LanguageCase{"EnglishUk", "", id(0x09, 2), 0, "en_GB"},
        LanguageCase{"EnglishAustralia", "", id(0x09, 3), 0, "en_US"},
        LanguageCase{"FrenchCanadaDefaultFrance", "", id(0x0C, 3), id(0x0C, 1), "fr_FR"},
        LanguageCase{"FrenchCanadaDefaultGerman", "", id(0x0C, 3), id(0x07, 1), "fr_CA"},
        LanguageCase{"ArabicMorocco", "", id(0x01, 6), 0, "fr_MA"},
        LanguageCase{"ArabicAlgeria", "", id(0x01, 5), 0, "fr_MA"},
        LanguageCase{"ArabicSaudiArabia", "", id(0x01, 1), 0, "en_AE"},
        LanguageCase{"ChinesePrc", "", id(0x04, 2), 0, "zh_CN"},
        LanguageCase{"ChineseSingapore", "", id(0x04, 4), 0, "zh_CN"},
        LanguageCase{"ChineseHongKong", "", id(0x04, 3), 0, "zh_TW"},
        LanguageCase{"SpanishMexico", "", id(0x0A, 2), 0, "es_MX"},
        LanguageCase{"SpanishSpain", "", id(0x0A, 3), 0, "es_ES"},
        LanguageCase{"Hebrew", "", id(0x0D, 1), 0, "en_IL"},
        LanguageCase{"PortuguesePortugal", "", id(0x16, 2), 0, "pt_BR"},
        LanguageCase{"Serbian", "", id(0x1A, 3), 0, "hr_HR"},
        LanguageCase{"Lithuanian", "", id(0x27, 1), 0, "lt_LT"},
        LanguageCase{"Catalan", "", id(0x03, 1), 0, "en_US"},
        LanguageCase{"Icelandic", "", id(0x0F, 1), 0, "en_US"},
        LanguageCase{"Thai", "", id(0x1E, 1), 0, "en_US"},
        LanguageCase{"Unknown", "", 0, 0, "en_US"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LanguageTable, EveryPlainRowMapsToItsCode) {
    const std::pair<uint16_t, const char*> rows[] = {
        {0x02, "bg_BG"}, {0x05, "cs_CZ"}, {0x06, "da_DK"}, {0x07, "de_DE"}, {0x08, "el_GR"},
        {0x0B, "fi_FI"}, {0x0E, "hu_HU"}, {0x10, "it_IT"}, {0x11, "ja_JP"}, {0x12, "ko_KR"},
        {0x13, "nl_NL"}, {0x14, "nb_NO"}, {0x15, "pl_PL"}, {0x18, "ro_RO"}, {0x19, "ru_RU"},
        {0x1B, "sk_SK"}, {0x1D, "sv_SE"}, {0x1F, "tr_TR"}, {0x22, "uk_UA"}, {0x24, "sl_SI"},
        {0x25, "et_EE"}, {0x26, "lv_LV"}};
    for (const auto& [primary, code] : rows) {
        // The streamed primary id names the failing row, in decimal: 34 means 0x22.
        EXPECT_EQ(u8(vovo::languageCodeFor(primary, 1)), code) << primary;
    }
}

TEST(WindowsName, ByMajorAndMinorVersion) {
    struct Row {
        uint32_t major, minor;
        const char* name;
    };
    // Under major 6 the minor version has to match: 6.3 has a name, 6.4 is UNKNOWN. Major 10 gives
    // the same name for minor 0 and 7.
    const Row rows[] = {{4, 0, "Windows 95"},     {4, 10, "Windows 98"},  {4, 90, "Windows ME"},
                        {5, 0, "Windows 2000"},   {5, 1, "Windows XP"},   {5, 2, "Windows XP"},
                        {6, 0, "Windows Vista"},  {6, 1, "Windows 7"},    {6, 2, "Windows 8"},
                        {6, 3, "Windows 8.1"},    {10, 0, "Windows 10"},  {10, 7, "Windows 10"},
                        {7, 0, "UNKNOWN"},        {9, 1, "UNKNOWN"},      {11, 0, "UNKNOWN"},
                        {6, 4, "UNKNOWN"},        {4, 1, "UNKNOWN"}};
    for (const Row& row : rows) {
        EXPECT_EQ(u8(vovo::windowsName(row.major, row.minor)), row.name)
            << row.major << "." << row.minor;
    }
}

}  // namespace
}  // namespace pellix::testing
