// The two process-wide hooks through which StringUtils and XMLParser report failures. Nothing
// in the library installs them, so reports are dropped unless a user of the internals does.
#pragma once

#include "host_log/host_text.h"
#include "host_log/log_levels.h"
#include "host_log/abstract_logger.h"
#include "pellix/pellix_wrapper.h"

namespace pellix::util {

extern HostLogCallback utilityLogCallback;
extern vovo::AbstractLogger* utilityLogger;

inline constexpr int kDiagnosticLevel = kWarn;

// Routes one report, first match only: `ownLogger` (XMLParser's), else utilityLogCallback
// (module "VOVOUtils", category className), else utilityLogger, else nowhere.
template <typename... Values>
void reportUtilityDiagnostic(vovo::AbstractLogger* ownLogger, int level,
                             const char16_t* className, const char16_t* format,
                             Values... values) {
    if (ownLogger != nullptr) {
        ownLogger->log(level, u"", className, format, values...);
    } else if (utilityLogCallback != nullptr) {
        utilityLogCallback(level, hostText(u"VOVOUtils"), hostText(className), hostText(u""),
                           hostText(u""), hostText(format), values...);
    } else if (utilityLogger != nullptr) {
        utilityLogger->log(level, u"", className, format, values...);
    }
}

}  // namespace pellix::util
