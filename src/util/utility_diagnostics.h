// The two process-wide hooks through which StringUtils and XMLParser report failures. Nothing
// in the library installs them, so reports are dropped unless a host of the internals does.
#pragma once

#include "pellix/pellix_wrapper.h"

namespace vovo {
class AbstractLogger;
}

namespace pellix::util {

extern HostLogCallback utilityLogCallback;
extern vovo::AbstractLogger* utilityLogger;

// Routes one report: `ownLogger` when set (XMLParser's), else utilityLogCallback (module
// "VOVOUtils", category className), else utilityLogger, else nowhere. The arguments are read
// only when a report is made.
void reportUtilityDiagnostic(vovo::AbstractLogger* ownLogger, int level,
                             const char16_t* className, const char16_t* format, ...);

}  // namespace pellix::util
