// The library's own log callback and the process's Logger behind it.
#pragma once

#include "pellix/pellix_wrapper.h"

namespace vovo {

class Logger;

// The process's Logger, or null; replaced (never freed) by each set-up.
Logger* processLogger();
void setProcessLogger(Logger* logger);

// HostLogCallback: hands level, context2 (as ctx5), module (as ctx6), the format and the
// caller's own arguments to the Logger's wide logV; category and context1 are dropped.
// Nothing without a Logger or a format. Always 0; never throws.
int PELLIX_CALL forwardToLogger(int level, const PellixChar* module, const PellixChar* category,
                                const PellixChar* context1, const PellixChar* context2,
                                const PellixChar* format, ...);

}  // namespace vovo
