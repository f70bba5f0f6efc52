// What the Windows host tests share: the wrapper loaded by name, child processes of this program,
// and reading the UTF-16 log file.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "pellix/pellix_wrapper.h"

namespace pellix::windows_test {

// PellixWrapper.dll loaded with LoadLibraryW, its nine exports looked up by their plain names.
struct Wrapper {
    HMODULE module = nullptr;
    decltype(&::initializePellix) initializePellix = nullptr;
    decltype(&::closePellix) closePellix = nullptr;
    decltype(&::sendMessage) sendMessage = nullptr;
    decltype(&::getAppPathLen) getAppPathLen = nullptr;
    decltype(&::getAppPath) getAppPath = nullptr;
    decltype(&::launchApp) launchApp = nullptr;
    decltype(&::isAppRunning) isAppRunning = nullptr;
    decltype(&::isAppInstalled) isAppInstalled = nullptr;
    decltype(&::getProcessId) getProcessId = nullptr;

    // true when the DLL loaded and all nine names were found.
    bool load();
};

// Sets an environment variable of this process (inherited by children) until destroyed.
class ScopedEnv {
public:
    ScopedEnv(const std::wstring& name, const std::wstring& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::wstring name_;
    std::wstring previous_;
    bool hadValue_ = false;
};

// A child process running this program with "--child" and `arguments`.
class Child {
public:
    explicit Child(const std::wstring& arguments);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return process_ != nullptr; }
    DWORD mainThreadId() const { return threadId_; }
    // The exit code, or -1 when it had not ended within timeoutMs (it is then killed).
    long wait(DWORD timeoutMs);

private:
    HANDLE process_ = nullptr;
    DWORD threadId_ = 0;
};

// Runs a program of the system (reg.exe, ...) and returns its exit code, -1 on failure.
long runSystemCommand(const std::wstring& commandLine);

// A fresh, empty folder below the temporary folder, ending in a backslash.
std::wstring freshTempFolder(const std::wstring& tag);
std::wstring systemTempFolder();
// Deletes the folder and everything in it.
void removeTree(const std::wstring& folder);

// The lines of a UTF-16LE file (with or without its byte-order mark), CR LF removed.
std::vector<std::wstring> readUtf16Lines(const std::wstring& path);
std::vector<unsigned char> readBytes(const std::wstring& path);

// The child side: "--child log <appId> <count> [<gate>|-] [confirm]" waits for the event named
// <gate> when given, starts file logging and sends `count` broadcasts, each payload
// "<appId>-<i>", which the wrapper logs as "Payload: ...". With "confirm" it then sends
// "<appId>-end" until its own line of it is in the log file (a minute at most, else exit 7).
int runChild(const std::vector<std::wstring>& arguments);

}  // namespace pellix::windows_test
