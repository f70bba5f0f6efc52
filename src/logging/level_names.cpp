#include "logging/level_names.h"

namespace vovo {

const char16_t* levelNameText(int level) {
    switch (level) {
        case pellix::kTrace: return u"TRACE";
        case pellix::kDebug: return u"DEBUG";
        case pellix::kInfo: return u"INFO";
        case pellix::kWarn: return u"WARN";
        case pellix::kError: return u"ERROR";
        case pellix::kFatal: return u"FATAL";
        case pellix::kNone: return u"NONE";
        default: return u"ALL";
    }
}

std::u16string levelName(int level) { return levelNameText(level); }

}  // namespace vovo
