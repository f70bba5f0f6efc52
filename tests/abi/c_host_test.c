/* A host written in C: the public header compiles as C, and the shared library answers every
 * export without a session. */
/* The public header first: nothing included before it may supply what it needs. */
#include "pellix/pellix_wrapper.h"

#include <stdio.h>
#include <string.h>

static int lines;

static int PELLIX_CALL countLines(int level, const PellixChar* module, const PellixChar* category,
                                  const PellixChar* context1, const PellixChar* context2,
                                  const PellixChar* format, ...) {
    (void)level; (void)module; (void)category; (void)context1; (void)context2; (void)format;
    ++lines;
    return 0;
}

#define CHECK(condition)                                              \
    do {                                                              \
        if (!(condition)) {                                           \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            return 1;                                                 \
        }                                                             \
    } while (0)

int main(void) {
    static const PellixChar type[] = {'t', 0};
    static const PellixChar payload[] = {0};
    HostMessage message = {type, payload, "app", "", false};
    PellixChar buffer[4] = {'#', 0, 0, 0};
    const int capacity = 4;
    const bool option = false;

    CHECK(sizeof(message.broadcast) == 1);
    CHECK(initializePellix(countLines, NULL, NULL) == 1);
    CHECK(lines == 0);
    CHECK(closePellix() == 0);
    CHECK(sendMessage(&message) == 1);
    CHECK(getAppPathLen("app") == 0);
    getAppPath("app", buffer, &capacity);
    CHECK(buffer[0] == '#');
    CHECK(!launchApp("app", &option, ""));
    CHECK(!isAppRunning("app"));
    CHECK(!isAppInstalled("app"));
    CHECK(getProcessId("app") == 0);
    CHECK(lines == 0); /* nothing logs before the first initializePellix with an id */
    puts("c host: all no-session answers as documented");
    return 0;
}
