// The broker's application controller client library (PellixControl). Texts are UTF-8.
#pragma once

#if defined(_WIN32)
#if defined(PELLIX_BUILDING_CONTROL)
#define PELLIX_CONTROL_API __declspec(dllexport)
#else
// No dllimport: the wrapper's objects then link both against the DLL's import library (through
// its call thunks and auto-import) and against the static stand-in of the unit tests.
#define PELLIX_CONTROL_API
#endif
#else
#define PELLIX_CONTROL_API __attribute__((visibility("default")))
#endif

namespace tamsa::pellix::api5 {

using PellixControlErrorCode = int;

class PELLIX_CONTROL_API IPellixController {
public:
    // 0 with an object on success.
    static PellixControlErrorCode GetInstance(IPellixController** controller);
    static void ReleaseInstance();

    // Starts the installed application. option false: an application that is already attached
    // is not started again (true at once); option true: always another instance. A non-empty
    // `parameters` reaches the program as one literal argument, never through a shell and never
    // split. True when the program was started (or, with false, was already running).
    virtual bool LaunchApp(const char* appId, bool option, const char* parameters) = 0;
    virtual bool IsAppInstalled(const char* appId) = 0;
    virtual bool IsAppRunning(const char* appId) = 0;
    // On true, *path is a text owned by the library; give it back with ReleaseAppPath.
    virtual bool GetAppPath(const char* appId, char** path) = 0;
    virtual void ReleaseAppPath(char* path) = 0;
    // 0 when the application is not running or unknown.
    virtual int GetProcessId(const char* appId) = 0;

protected:
    virtual ~IPellixController() = default;
};

}  // namespace tamsa::pellix::api5
