#include "filelog/session_header.h"

#include "filelog/language_preference.h"
#include "pellix/pellix_wrapper.h"
#include "platform/platform.h"

namespace vovo {
namespace {

std::u16string decimal(uint32_t value) {
    std::u16string text;
    do {
        text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return text;
}

}  // namespace

std::u16string windowsName(uint32_t major, uint32_t minor) {
    switch (major) {
        case 4:
            if (minor == 0) return u"Windows 95";
            if (minor == 10) return u"Windows 98";
            if (minor == 90) return u"Windows ME";
            break;
        case 5:
            if (minor == 0) return u"Windows 2000";
            if (minor == 1 || minor == 2) return u"Windows XP";
            break;
        case 6:
            if (minor == 0) return u"Windows Vista";
            if (minor == 1) return u"Windows 7";
            if (minor == 2) return u"Windows 8";
            if (minor == 3) return u"Windows 8.1";
            break;
        case 10:
            return u"Windows 10";
        default:
            break;
    }
    return u"UNKNOWN";
}

LogHeader buildHeader(pellix::platform::Platform& platform) {
    LogHeader header;
    std::u16string locale = getLanguagePreference(platform);
    pellix::platform::OsFacts facts = platform.osFacts();
    std::u16string name = facts.name;
    std::u16string version = facts.version;
    if (facts.windows) {
        name = windowsName(facts.major, facts.minor);
        version = decimal(facts.major) + u"." + decimal(facts.minor) + u"." +
                  decimal(facts.servicePack);
    }
    std::u16string productVersion;
    if (platform.productFileVersion(productVersion)) {
        header.entries[u"Orlo Version: "] = productVersion;
    }
    // Which build of the library wrote what follows, whatever product it was shipped in.
    header.entries[u"PellixWrapper Version: "] = u"" PELLIX_WRAPPER_VERSION;
    header.topLine.assign(78, u'*');
    header.entries[u"OS Name: "] = name;
    header.entries[u"OS Version: "] = version;
    header.entries[u"OS Locale: "] = locale;
    header.entries[u"Bit: "] = facts.bitness.empty() ? u"0" : facts.bitness;
    header.entries[u"OS Build Version: "] = facts.build;
    header.bottomLine.assign(78, u'*');
    return header;
}

}  // namespace vovo
