/*
 * Picks a language code such as de_DE: a non-empty stored preference is returned as it is, without
 * a look at the table; otherwise the user's UI language is split into primary and sub-language and
 * matched against fixed rules, with en_US for a primary that has none.
 */
#include "filelog/language_preference.h"

#include "platform/platform.h"

namespace vovo {
namespace {

struct LanguageRule {
    uint16_t primary;
    const char16_t* code;                   // for every other sub-language
    const char16_t* specialCode = nullptr;  // for the sub-languages below
    uint16_t specialSubs[3] = {0, 0, 0};
};

constexpr LanguageRule kRules[] = {
    {0x01, u"en_AE", u"fr_MA", {5, 6, 7}},  // Arabic: Algeria, Morocco, Tunisia
    {0x02, u"bg_BG"},
    {0x04, u"zh_TW", u"zh_CN", {2, 4, 0}},  // Chinese: PRC, Singapore
    {0x05, u"cs_CZ"},
    {0x06, u"da_DK"},
    {0x07, u"de_DE"},
    {0x08, u"el_GR"},
    {0x09, u"en_US", u"en_GB", {2, 0, 0}},
    {0x0A, u"es_ES", u"es_MX", {2, 0, 0}},
    {0x0B, u"fi_FI"},
    {0x0C, u"fr_FR", u"fr_CA", {3, 0, 0}},
    {0x0D, u"en_IL"},
    {0x0E, u"hu_HU"},
    {0x10, u"it_IT"},
    {0x11, u"ja_JP"},
    {0x12, u"ko_KR"},
    {0x13, u"nl_NL"},
    {0x14, u"nb_NO"},
    {0x15, u"pl_PL"},
    {0x16, u"pt_BR"},
    {0x18, u"ro_RO"},
    {0x19, u"ru_RU"},
    {0x1A, u"hr_HR"},
    {0x1B, u"sk_SK"},
    {0x1D, u"sv_SE"},
    {0x1F, u"tr_TR"},
    {0x22, u"uk_UA"},
    {0x24, u"sl_SI"},
    {0x25, u"et_EE"},
    {0x26, u"lv_LV"},
    {0x27, u"lt_LT"},
};

}  // namespace

std::u16string languageCodeFor(uint16_t primary, uint16_t sub) {
    for (const LanguageRule& rule : kRules) {
        if (rule.primary != primary) continue;
        // Sub 0 has to skip the list because it would equal the zeros that pad specialSubs:
        // primary 0x09 with sub 0 would give en_GB instead of en_US.
        if (rule.specialCode != nullptr && sub != 0) {
            for (uint16_t special : rule.specialSubs) {
                if (special == sub) return rule.specialCode;
            }
        }
        return rule.code;
    }
    return u"en_US";
}

std::u16string getLanguagePreference(pellix::platform::Platform& platform) {
    std::u16string stored = platform.languagePreference();
    if (!stored.empty()) return stored;
    uint16_t display = platform.userUiLanguage();
    uint16_t primary = display & 0x3FF;
    uint16_t sub = display >> 10;
    uint16_t standard = platform.userDefaultLanguage();
    // The default language supplies the sub-language only when both share a primary: display
    // 0x0409 with default 0x0809 takes sub 2 and gives en_GB, while default 0x0407 leaves sub 1
    // and en_US.
    if ((standard & 0x3FF) == primary) sub = standard >> 10;
    return languageCodeFor(primary, sub);
}

}  // namespace vovo
