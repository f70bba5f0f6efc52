// Local time, language and system facts on POSIX. The Windows language ids come from the locale
// environment; the language preference from a per-user setting file.
#include <sys/utsname.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/posix/posix_text.h"

namespace pellix::platform {
namespace {

struct LanguageCode {
    const char* language;  // ISO 639 code
    uint16_t primary;
};

// Primary Windows language ids of the ISO 639 codes.
constexpr LanguageCode kLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06},
    {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C},
    {"he", 0x0D}, {"hu", 0x0E}, {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12},
    {"nl", 0x13}, {"nb", 0x14}, {"no", 0x14}, {"nn", 0x14}, {"pl", 0x15}, {"pt", 0x16},
    {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A}, {"sr", 0x1A}, {"bs", 0x1A}, {"sk", 0x1B},
    {"sq", 0x1C}, {"sv", 0x1D}, {"th", 0x1E}, {"tr", 0x1F}, {"ur", 0x20}, {"id", 0x21},
    {"uk", 0x22}, {"be", 0x23}, {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26}, {"lt", 0x27},
};

// A country has to be listed here only when its sub-language is not 1, the value languageIdOf
// falls back to.
struct SubLanguage {
    uint16_t primary;
    const char* country;  // ISO 3166 code
    uint16_t sub;
};

// The Windows sub-language ids by country, for the languages whose sub-language matters.
constexpr SubLanguage kSubLanguages[] = {
    {0x01, "SA", 1}, {0x01, "IQ", 2}, {0x01, "EG", 3}, {0x01, "LY", 4}, {0x01, "DZ", 5},
    {0x01, "MA", 6}, {0x01, "TN", 7}, {0x01, "OM", 8}, {0x01, "YE", 9}, {0x01, "SY", 10},
    {0x01, "JO", 11}, {0x01, "LB", 12}, {0x01, "KW", 13}, {0x01, "AE", 14}, {0x01, "BH", 15},
    {0x01, "QA", 16}, {0x04, "TW", 1}, {0x04, "CN", 2}, {0x04, "HK", 3}, {0x04, "SG", 4},
    {0x04, "MO", 5}, {0x09, "US", 1}, {0x09, "GB", 2}, {0x09, "AU", 3}, {0x09, "CA", 4},
    {0x09, "NZ", 5}, {0x09, "IE", 6}, {0x09, "ZA", 7}, {0x09, "IN", 16}, {0x0A, "MX", 2},
    {0x0A, "ES", 3}, {0x0A, "AR", 11}, {0x0C, "FR", 1}, {0x0C, "BE", 2}, {0x0C, "CA", 3},
    {0x0C, "CH", 4}, {0x0C, "LU", 5}, {0x07, "DE", 1}, {0x07, "CH", 2}, {0x07, "AT", 3},
    {0x16, "BR", 1}, {0x16, "PT", 2}, {0x13, "NL", 1}, {0x13, "BE", 2},
};

// "ll_CC.codeset@modifier" to a Windows language id; 0 for "C", "POSIX" or anything unknown.
uint16_t languageIdOf(std::string_view locale) {
    // "en_GB.UTF-8" is cut to "en_GB", then split into "en" and "GB", which gives 0x09 | (2 << 10)
    // = 0x0809. Without a '.' or '@' the whole text is kept.
    std::string_view base = locale.substr(0, locale.find_first_of(".@"));
    std::string_view language = base.substr(0, base.find('_'));
    std::string_view country =
        base.find('_') == std::string_view::npos ? "" : base.substr(base.find('_') + 1);
    for (const auto& entry : kLanguages) {
        if (language != entry.language) continue;
        // Stands when the country is absent or not in the table: "pl_PL" gives 0x0415, and a bare
        // "zh" gives 0x0404, the same as "zh_TW".
        uint16_t sub = 1;
        for (const auto& s : kSubLanguages) {
            // The primary id has to match too, because countries recur: "CA" is 4 under English
            // but 3 under French.
            if (s.primary == entry.primary && country == s.country) sub = s.sub;
        }
        return static_cast<uint16_t>(entry.primary | (sub << 10));
    }
    return 0;
}

// The first variable that is set and not empty decides, even when its locale is unknown: with
// LC_ALL=C and LANG=de_DE the answer is 0, not German. An empty variable counts as unset.
uint16_t languageIdFromEnvironment(const char* first, const char* second) {
    for (const char* name : {first, second, "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return languageIdOf(value);
    }
    return 0;
}

// Returns the value of the first PRETTY_NAME line. The second path is tried when the first file
// cannot be opened or has no such line; "" makes osFacts use the kernel's own system name.
std::string osReleaseName() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
            // 12 is the length of "PRETTY_NAME=".
            std::string value = line.substr(12);
            // The size test keeps a lone quote character from being taken for a quoted pair.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return "";
}

}  // namespace

bool Platform::localTime(int64_t utcSeconds, LocalTime& out) {
    time_t t = static_cast<time_t>(utcSeconds);
    struct tm parts {};
    // Fails when the year does not fit struct tm; out is filled only after this, so it stays
    // untouched on false.
    if (::localtime_r(&t, &parts) == nullptr) return false;
    // struct tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    out.year = parts.tm_year + 1900;
    out.month = parts.tm_mon + 1;
    out.day = parts.tm_mday;
    out.hour = parts.tm_hour;
    out.minute = parts.tm_min;
    out.second = parts.tm_sec;
    return true;
}

std::u16string Platform::languagePreference() {
    std::string folder;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative value is treated like an unset one, and the folder falls back to .config under
    // HOME.
    if (config != nullptr && config[0] == '/') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') return u"";
        folder = std::string(home) + "/.config";
    }
    std::ifstream in(folder + "/Tamsa/Molvi/BrimLangPref", std::ios::binary);
    if (!in) return u"";
    // At most the first 4096 bytes count. A shorter file ends the read early, so gcount, not the
    // stream's state, tells how much arrived, and the resize drops the unused zeros.
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    // The text ends at its first NUL; a setting file written by an editor ends in a line end.
    text = text.substr(0, text.find('\0'));
    // Keeps the first line alone; when no line end is found, npos leaves the text whole.
    text = text.substr(0, text.find_first_of("\r\n"));
    return toUtf16(text);
}

uint16_t Platform::userUiLanguage() { return languageIdFromEnvironment("LC_ALL", "LC_MESSAGES"); }

// Differs from the display language in its second variable: LC_TIME stands for formats where
// LC_MESSAGES stands for texts. LC_ALL overrides both, and LANG is the last resort.
uint16_t Platform::userDefaultLanguage() { return languageIdFromEnvironment("LC_ALL", "LC_TIME"); }

OsFacts Platform::osFacts() {
    OsFacts facts;
    facts.windows = false;
    // A first answer from this process's pointer width, which the machine name below can raise to
    // 64 and a failed uname turns into "0".
    facts.bitness = sizeof(void*) == 8 ? u"64" : u"32";
    struct utsname names {};
    if (::uname(&names) == 0) {
        std::string name = osReleaseName();
        facts.name = toUtf16(name.empty() ? names.sysname : name);
        facts.version = toUtf16(names.release);
        facts.build = toUtf16(names.version);
        std::string_view machine = names.machine;
        // A 32-bit process on a 64-bit kernel reports 64 this way. A machine name not listed here
        // keeps the pointer width's answer, so a new 64-bit architecture matters only to 32-bit
        // builds.
        if (machine == "x86_64" || machine == "aarch64" || machine == "ppc64le" ||
            machine == "s390x" || machine == "riscv64") {
            facts.bitness = u"64";
        }
    } else {
        facts.bitness = u"0";
    }
    return facts;
}

bool Platform::productFileVersion(std::u16string&) { return false; }

}  // namespace pellix::platform
