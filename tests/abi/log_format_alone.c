/* The log formatting helper on its own as strict C11: it brings what it uses, and a log
 * callback written the way its comment shows builds. */
#include "pellix/pellix_log_format.h"

int PELLIX_CALL pellixLogFormatAloneC(int level, const PellixChar* module, const PellixChar* category,
                                      const PellixChar* context1, const PellixChar* context2,
                                      const PellixChar* format, ...);

int PELLIX_CALL pellixLogFormatAloneC(int level, const PellixChar* module, const PellixChar* category,
                                      const PellixChar* context1, const PellixChar* context2,
                                      const PellixChar* format, ...) {
    char line[128];
    char name[32];
    va_list values;
    va_start(values, format);
    const size_t n = pellixFormatLogLine(line, sizeof line, format, values);
    va_end(values);
    (void)category, (void)context1, (void)context2;
    return level + (int)n + (int)pellixTextToUtf8(name, sizeof name, module);
}
