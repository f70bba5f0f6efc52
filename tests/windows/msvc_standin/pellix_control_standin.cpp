// PellixControl.dll as a stand-in: an application controller that a test scripts through
// standin_control.h.
#include "standin_classes.h"
#include "standin_control.h"

using namespace tamsa::pellix::api5;

// Plays an application controller whose answers a test sets beforehand, and keeps a list of the
// calls it received. The standin_ctl functions fill the shared state g, and the controller's
// queries look an app up there by its id. A scripted method records its call first, then raises an
// exception if the test asked for one, and only then takes the lock to answer. StandinEntry
// prepares that lock, so it has to run before the rest.
void operator delete(void* block) noexcept { free(block); }
void operator delete(void* block, size_t) noexcept { free(block); }

namespace {

constexpr int kMaxApps = 32;

struct App {
    char* appId;
    char* path;  // null: GetAppPath answers false
    bool installed;
    bool running;
    int processId;
    bool launchAnswer;
};

struct State {
    CriticalSection lock;
    int instanceResult;
    bool instanceWithObject;
    char throwIn[64];
    App apps[kMaxApps];
    int appCount;
    int outstandingPaths;
    standin::Lines calls;
};

State g;
// The controller is built in static storage by placement new on the first GetInstance, so it needs
// no heap and is never destroyed.
alignas(PellixController) unsigned char g_controllerStorage[sizeof(PellixController)];
PellixController* g_controller;

struct Locked {
    Locked() { EnterCriticalSection(&g.lock); }
    ~Locked() { LeaveCriticalSection(&g.lock); }
};

// The line is formatted before the lock is taken, for example "LaunchApp(host.app,1,-x)".
// _snprintf leaves text that it cuts without a NUL, so the last byte is set by hand.
void record(const char* name, const char* appId, const char* more = nullptr) {
    char line[512];
    if (more == nullptr) {
        _snprintf(line, sizeof line - 1, "%s(%s)", name, appId == nullptr ? "(null)" : appId);
    } else {
        _snprintf(line, sizeof line - 1, "%s(%s,%s)", name, appId == nullptr ? "(null)" : appId,
                  more);
    }
    line[sizeof line - 1] = '\0';
    Locked hold;
    g.calls.append(line);
}

// The inner block gives the lock back before the exception is raised; raised under the lock, it
// could leave the lock held and block other threads.
void maybeThrow(const char* operation) {
    bool matches;
    {
        Locked hold;
        matches = strcmp(g.throwIn, operation) == 0;
    }
    if (matches) standin::throwLikeMsvc();
}

// Under the lock.
const App* find(const char* appId) {
    // The first match wins, so adding an app id twice keeps the earlier answers. The pointer
    // returned is good only while the lock is held, since a reset frees the texts.
    for (int i = 0; i < g.appCount; ++i) {
        if (appId != nullptr && strcmp(g.apps[i].appId, appId) == 0) return &g.apps[i];
    }
    return nullptr;
}

}  // namespace

STANDIN_CONTROL_CODE IPellixController::GetInstance(IPellixController** controller) {
    record("GetInstance", "");
    maybeThrow("GetInstance");
    Locked hold;
    if (g_controller == nullptr) g_controller = new (g_controllerStorage) PellixController();
    *controller = g.instanceWithObject ? g_controller : nullptr;
    return static_cast<PellixControlErrorCode>(g.instanceResult);
}

void IPellixController::ReleaseInstance() { record("ReleaseInstance", ""); }

bool PellixController::LaunchApp(const char* appId, bool option, const char* parameters) {
    char more[400];
    _snprintf(more, sizeof more - 1, "%d,%s", option ? 1 : 0,
              parameters == nullptr ? "(null)" : parameters);
    more[sizeof more - 1] = '\0';
    record("LaunchApp", appId, more);
    maybeThrow("LaunchApp");
    Locked hold;
    const App* app = find(appId);
    return app != nullptr && app->launchAnswer;
}

bool PellixController::IsAppInstalled(const char* appId) {
    record("IsAppInstalled", appId);
    maybeThrow("IsAppInstalled");
    Locked hold;
    const App* app = find(appId);
    return app != nullptr && app->installed;
}

bool PellixController::IsAppRunning(const char* appId) {
    record("IsAppRunning", appId);
    maybeThrow("IsAppRunning");
    Locked hold;
    const App* app = find(appId);
    return app != nullptr && app->running;
}

// The caller owns the copy and must hand it back through ReleaseAppPath, which lowers the count
// raised here. When the answer is false, path is not written.
bool PellixController::GetAppPath(const char* appId, char** path) {
    record("GetAppPath", appId);
    maybeThrow("GetAppPath");
    Locked hold;
    const App* app = find(appId);
    if (app == nullptr || app->path == nullptr) return false;
    *path = standin::copyText(app->path);
    ++g.outstandingPaths;
    return true;
}

void PellixController::ReleaseAppPath(char* path) {
    record("ReleaseAppPath", "");
    free(path);
    Locked hold;
    --g.outstandingPaths;
}

int PellixController::GetProcessId(const char* appId) {
    record("GetProcessId", appId);
    maybeThrow("GetProcessId");
    Locked hold;
    const App* app = find(appId);
    return app == nullptr ? 0 : app->processId;
}

bool PellixController::CloseApp(const char*) { return false; }

extern "C" {

// Call this with no path still handed out: the count restarts at 0, so a later release would take
// it to -1.
void __cdecl standin_ctl_reset(void) {
    Locked hold;
    g.instanceResult = 0;
    g.instanceWithObject = true;
    g.throwIn[0] = '\0';
    for (int i = 0; i < g.appCount; ++i) {
        free(g.apps[i].appId);
        free(g.apps[i].path);
    }
    g.appCount = 0;
    g.outstandingPaths = 0;
    g.calls.clear();
}

void __cdecl standin_ctl_set_instance_result(int result, int withObject) {
    Locked hold;
    g.instanceResult = result;
    g.instanceWithObject = withObject != 0;
}

// Adds an entry and never changes an existing one; once kMaxApps entries are there, further calls
// do nothing.
void __cdecl standin_ctl_set_app(const char* appId, const char* path, int installed, int running,
                                 int processId, int launchAnswer) {
    Locked hold;
    if (g.appCount == kMaxApps) return;
    App& app = g.apps[g.appCount++];
    app.appId = standin::copyText(appId);
    app.path = path == nullptr ? nullptr : standin::copyText(path);
    app.installed = installed != 0;
    app.running = running != 0;
    app.processId = processId;
    app.launchAnswer = launchAnswer != 0;
}

void __cdecl standin_ctl_throw_in(const char* operation) {
    Locked hold;
    size_t n = strlen(operation);
    if (n >= sizeof g.throwIn) n = sizeof g.throwIn - 1;
    memcpy(g.throwIn, operation, n);
    g.throwIn[n] = '\0';
}

// The size returned includes the NUL: a single "GetInstance()" takes 13 characters, a newline and
// the NUL, so 15.
size_t __cdecl standin_ctl_calls(char* buffer, size_t size) {
    Locked hold;
    return g.calls.read(buffer, size);
}

int __cdecl standin_ctl_outstanding_paths(void) {
    Locked hold;
    return g.outstandingPaths;
}

// Static storage starts as zeros, so only the lock and the one default that is not zero are set
// here.
int __stdcall StandinEntry(void*, unsigned long reason, void*) {
    if (reason == 1 /* DLL_PROCESS_ATTACH */) {
        InitializeCriticalSection(&g.lock);
        g.instanceWithObject = true;
    }
    return 1;
}

}  // extern "C"
