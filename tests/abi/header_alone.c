/* Includes the public header and nothing else: it must declare by itself everything that a host
 * uses with it (NULL, size_t, bool, uint32_t, the 16-bit character). Built as strict C11. */
#include "pellix/pellix_wrapper.h"

int pellixHeaderAloneC(void);

int pellixHeaderAloneC(void) {
    static const PellixChar type[] = {'t', 0};
    HostMessage message = {type, NULL, "app", "", false};
    const size_t size = sizeof message;
    const uint32_t length = 0;
    HostLogCallback log = NULL;
    HostMessageCallback receive = NULL;
    return (int)(size + length) + (log == NULL) + (receive == NULL) + (message.broadcast ? 1 : 0);
}
