#include "logging/level_names.h"

namespace vovo {

const char16_t* levelNameText(int level) {
    switch (level) {
        case kLevelTrace: return u"TRACE";
        case kLevelDebug: return u"DEBUG";
        case kLevelInfo: return u"INFO";
        case kLevelWarn: return u"WARN";
        case kLevelError: return u"ERROR";
        case kLevelFatal: return u"FATAL";
        case kLevelNone: return u"NONE";
        default: return u"ALL";
    }
}

std::u16string levelName(int level) { return levelNameText(level); }

}  // namespace vovo
