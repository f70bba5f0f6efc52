// A host beside one variant of the stand-in broker DLLs (or none). Either the exchange works
// (connect, a send, a delivered message, an error message logged), or initializePellix refuses
// the libraries with the expected line at level 50 and the other exports answer as with no
// session. Never a crash or a hang: the test runs under a timeout.
//
//   variant-host works
//   variant-host refused <text the level-50 line contains>
//   variant-host callback-fault     the host callback faults on the first message: the process
//                                   ends through its own handler (exit 3) or later sends work
// Prints one row, then exits 0 when the outcome is the expected one.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "host_log_format.h"
#include "pellix/pellix_wrapper.h"

namespace {

struct Logged {
    int level;
    std::wstring text;
};
std::vector<Logged> logged;
std::vector<std::wstring> delivered;
bool faultOnDelivery = false;
CRITICAL_SECTION recordsLock;

int __cdecl hostLog(int level, const PellixChar*, const PellixChar*, const PellixChar*, const PellixChar*,
                    const PellixChar* format, ...) {
    va_list values;
    va_start(values, format);
    std::wstring text = pellix::windows_test::formatLogLine(format, values);
    va_end(values);
    EnterCriticalSection(&recordsLock);
    logged.push_back({level, std::move(text)});
    LeaveCriticalSection(&recordsLock);
    return 0;
}

int __cdecl hostMessage(HostMessage* message) {
    if (faultOnDelivery) {
        faultOnDelivery = false;
        *static_cast<volatile int*>(nullptr) = 1;
    }
    EnterCriticalSection(&recordsLock);
    delivered.push_back(std::wstring(message->type) + L"|" + message->payload + L"|" +
                        std::wstring(message->appId, message->appId + strlen(message->appId)));
    LeaveCriticalSection(&recordsLock);
    return 0;
}

void writeRow(const std::wstring& mode, bool ok, const std::wstring& row);

LONG WINAPI endOnFault(EXCEPTION_POINTERS*) {
    const std::wstring row = L"the fault reached the process's handler; the process ends";
    std::printf("callback-fault: %ls\n", row.c_str());
    std::fflush(stdout);
    writeRow(L"callback-fault", true, row);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The row also goes beside this program, named after its folder, for the run's summary.
void writeRow(const std::wstring& mode, bool ok, const std::wstring& row) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    std::wstring folder(self, length);
    folder.resize(folder.find_last_of(L"\\/"));
    const std::wstring name = folder.substr(folder.find_last_of(L"\\/") + 1) + L" " + mode;
    if (FILE* out = _wfopen((folder + L"\\row-" + mode + L".txt").c_str(), L"w")) {
        std::fprintf(out, "%-36ls %-8ls %ls\n", name.c_str(), ok ? L"as meant" : L"FAILED", row.c_str());
        std::fclose(out);
    }
}

template <typename F>
F find(HMODULE module, const char* name) {
    return module == nullptr ? nullptr
                             : reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The stand-in's control interface, found by name so that this program needs no import library.
struct Standin {
    void(__cdecl* setOwn)(const char*, const char*, const char*);
    void(__cdecl* addEndPoint)(const char*, const char*, const char*);
    void(__cdecl* deliverSuite)(const char*, const char*, const char*, const char*, const char*, const char*);
    void(__cdecl* deliverError)(const char*, const char*);
    int(__cdecl* waitIdle)(unsigned long);
    size_t(__cdecl* sent)(char*, size_t);
    int(__cdecl* endDelivery)(unsigned long);
    bool load(HMODULE module) {
        setOwn = find<decltype(setOwn)>(module, "standin_msg_set_own_endpoint");
        addEndPoint = find<decltype(addEndPoint)>(module, "standin_msg_add_endpoint");
        deliverSuite = find<decltype(deliverSuite)>(module, "standin_msg_deliver_suite");
        deliverError = find<decltype(deliverError)>(module, "standin_msg_deliver_error");
        waitIdle = find<decltype(waitIdle)>(module, "standin_msg_wait_idle");
        sent = find<decltype(sent)>(module, "standin_msg_sent");
        endDelivery = find<decltype(endDelivery)>(module, "standin_msg_end_delivery");
        return setOwn && addEndPoint && deliverSuite && deliverError && waitIdle && sent && endDelivery;
    }
    std::string lastSent() const {
        const size_t size = sent(nullptr, 0);
        std::string text(size, '\0');
        sent(text.data(), size);
        text.resize(size > 0 ? size - 1 : 0);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        const size_t at = text.rfind('\n');
        return at == std::string::npos ? text : text.substr(at + 1);
    }
};

// The level-50 line that contains `part`, else the first one; "" when there is none.
std::wstring refusal(const std::wstring& part = L"") {
    std::wstring first;
    for (const Logged& line : logged) {
        if (line.level != 50) continue;
        if (line.text.find(part) != std::wstring::npos) return line.text;
        if (first.empty()) first = line.text;
    }
    return first;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    InitializeCriticalSection(&recordsLock);
    if (argc < 2) return 2;
    const std::wstring mode = argv[1];
    const std::wstring expected = argc > 2 ? argv[2] : L"";
    HMODULE wrapper = LoadLibraryW(L"PellixWrapper.dll");
    if (wrapper == nullptr) {
        std::printf("PellixWrapper.dll did not load: %lu\n", GetLastError());
        return 2;
    }
    auto initialize = find<decltype(&initializePellix)>(wrapper, "initializePellix");
    auto close = find<decltype(&closePellix)>(wrapper, "closePellix");
    auto send = find<decltype(&sendMessage)>(wrapper, "sendMessage");
    auto pathLength = find<decltype(&getAppPathLen)>(wrapper, "getAppPathLen");
    auto installed = find<decltype(&isAppInstalled)>(wrapper, "isAppInstalled");
    auto running = find<decltype(&isAppRunning)>(wrapper, "isAppRunning");
    auto processId = find<decltype(&getProcessId)>(wrapper, "getProcessId");
    if (!initialize || !close || !send || !pathLength || !installed || !running || !processId) return 2;

    // The stand-in beside this program, when there is one: the wrapper loads the same module.
    HMODULE broker = LoadLibraryW(L"PellixMessage5.dll");
    Standin standin{};
    const bool scripted = broker != nullptr && standin.load(broker);
    if (scripted) {
        standin.setOwn("host.app", "4.6.0", "addr-own");
        standin.addEndPoint("host.app", "4.6.0", "addr-own");
        standin.addEndPoint("other.app", "1.0", "addr-1");
    }

    const int result = initialize(hostLog, "host.app", hostMessage);
    HostMessage ping{L"pellix.SuiteMessage.test.ping", L"x", "other.app", "", false};
    bool ok = false;
    std::wstring row;
    if (mode == L"refused") {
        const std::wstring line = refusal(expected);
        const bool named = line.rfind(L"The broker libraries do not match this wrapper: ", 0) == 0 &&
                           line.find(expected) != std::wstring::npos;
        // As with no session.
        const bool quiet = send(&ping) == 1 && pathLength("other.app") == 0 && !installed("other.app") &&
                           !running("other.app") && processId("other.app") == 0;
        ok = result == 1 && named && quiet;
        row = L"refused: " + line;
    } else if (scripted) {
        if (mode == L"callback-fault") {
            SetUnhandledExceptionFilter(endOnFault);
            faultOnDelivery = true;
            standin.deliverSuite("pellix.SuiteMessage.test.first", "1", "addr-1", "other.app", "1.0", "addr-own");
            standin.waitIdle(10000);
        }
        const bool sent = result == 0 && send(&ping) == 0 &&
                          standin.lastSent() == "pellix.SuiteMessage.test.ping\tx\taddr-own\taddr-1";
        standin.deliverSuite("pellix.SuiteMessage.test.pong", "y", "addr-1", "other.app", "1.0", "addr-own");
        standin.deliverError("Timeout", "no answer");
        const bool idle = standin.waitIdle(10000) != 0;
        EnterCriticalSection(&recordsLock);
        const bool pong = delivered.size() == 1 && delivered[0] == L"pellix.SuiteMessage.test.pong|y|other.app";
        bool error = false;
        for (const Logged& line : logged) {
            error = error || line.text == L"Pellix error message recevied, Error type: Timeout, Fault: no answer";
        }
        LeaveCriticalSection(&recordsLock);
        ok = sent && idle && pong && error && refusal().empty();
        row = std::wstring(L"works: send ") + (sent ? L"ok" : L"FAILED") + L", delivery " + (pong ? L"ok" : L"FAILED") +
              L", error message " + (error ? L"ok" : L"FAILED");
        if (!refusal().empty()) row += L", refused: " + refusal();
    }
    close();
    // No thread of the stand-in may still wait when the process exits: Wine can crash killing it.
    if (scripted && standin.endDelivery(20000) == 0) {
        std::printf("the stand-in's delivery thread did not end within 20 s\n");
        ok = false;
    }
    if (!ok) {
        for (const Logged& line : logged) std::printf("  %d %ls\n", line.level, line.text.c_str());
        std::printf("initializePellix returned %d\n", result);
    }
    std::printf("%ls\n", row.c_str());
    writeRow(mode, ok, row);
    return ok ? 0 : 1;
}
