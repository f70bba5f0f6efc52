/*
 * Gives the Windows host tests their process helpers and the program's entry point, where one
 * executable plays two parts. Started plainly, main runs the GoogleTest suite; started with
 * --child, it runs runChild, which loads the wrapper and logs from a separate process. Child
 * starts that second form for a test, which can then read its exit code and its log lines. A
 * ScopedEnv must be in place before the Child is constructed, because a process gets its
 * environment when it starts.
 */
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host_support.h"
#include "standin_control.h"

namespace pellix::windows_test {
namespace {

template <typename Fn>
bool lookUp(HMODULE module, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    return out != nullptr;
}

std::wstring thisProgram() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
}

// Turns each UTF-16 unit into one char, so only ASCII survives intact; app ids and counts given to
// a child must keep to it.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

}  // namespace

bool Wrapper::load() {
    module = LoadLibraryW(L"PellixWrapper.dll");
    if (module == nullptr) return false;
    bool ok = lookUp(module, "initializePellix", initializePellix);
    // The lookup stands before && ok so that it runs even after an earlier miss; the other way
    // round, one missing name would leave the later pointers null too.
    ok = lookUp(module, "closePellix", closePellix) && ok;
    ok = lookUp(module, "sendMessage", sendMessage) && ok;
    ok = lookUp(module, "getAppPathLen", getAppPathLen) && ok;
    ok = lookUp(module, "getAppPath", getAppPath) && ok;
    ok = lookUp(module, "launchApp", launchApp) && ok;
    ok = lookUp(module, "isAppRunning", isAppRunning) && ok;
    ok = lookUp(module, "isAppInstalled", isAppInstalled) && ok;
    ok = lookUp(module, "getProcessId", getProcessId) && ok;
    return ok;
}

ScopedEnv::ScopedEnv(const std::wstring& name, const std::wstring& value) : name_(name) {
    wchar_t buffer[32768];
    const DWORD length = GetEnvironmentVariableW(name.c_str(), buffer, 32768);
    // A length of 0 means absent or empty. Both count as no previous value, so the destructor then
    // removes the variable instead of restoring it.
    hadValue_ = length > 0 && length < 32768;
    if (hadValue_) previous_.assign(buffer, length);
    SetEnvironmentVariableW(name.c_str(), value.c_str());
}

ScopedEnv::~ScopedEnv() {
    SetEnvironmentVariableW(name_.c_str(), hadValue_ ? previous_.c_str() : nullptr);
}

Child::Child(const std::wstring& arguments) {
    // The program path is quoted because it may hold spaces. The arguments are appended as they
    // are, so the caller must quote any that hold spaces.
    std::wstring commandLine = L"\"" + thisProgram() + L"\" --child " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into its command line, hence data() on a local string. On failure
    // process_ stays null.
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &info)) {
        process_ = info.hProcess;
        threadId_ = info.dwThreadId;
        CloseHandle(info.hThread);
    }
}

Child::~Child() {
    if (process_ != nullptr) {
        // A zero timeout only asks whether the child still runs, so a test that ends early leaves
        // no process behind.
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
        CloseHandle(process_);
    }
}

long Child::wait(DWORD timeoutMs) {
    if (process_ == nullptr) return -1;
    if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process_, 99);
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    // Large codes turn negative in a 32-bit long: an access violation, 0xC0000005, comes back as
    // -1073741819.
    return static_cast<long>(code);
}

long runSystemCommand(const std::wstring& commandLine) {
    std::wstring line = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &info)) {
        return -1;
    }
    CloseHandle(info.hThread);
    long result = -1;
    if (WaitForSingleObject(info.hProcess, 30000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        result = static_cast<long>(code);
    } else {
        TerminateProcess(info.hProcess, 99);
    }
    CloseHandle(info.hProcess);
    return result;
}

std::wstring systemTempFolder() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    return std::wstring(buffer, length);
}

std::wstring freshTempFolder(const std::wstring& tag) {
    std::wstring folder = systemTempFolder() + L"pellix-" + tag + L"-" +
                          std::to_wstring(GetCurrentProcessId()) + L"-" +
                          std::to_wstring(GetTickCount()) + L"\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

void removeTree(const std::wstring& folder) {
    std::wstring base = folder;
    if (!base.empty() && base.back() == L'\\') base.pop_back();
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((base + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            // Here continue goes on to the FindNextFileW condition, so the search advances.
            // Without this test the recursion would enter the same folder again through "." and
            // leave it through "..".
            if (name == L"." || name == L"..") continue;
            const std::wstring path = base + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                removeTree(path);
            } else {
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryW(base.c_str());
}

std::vector<unsigned char> readBytes(const std::wstring& path) {
    std::vector<unsigned char> bytes;
    // Sharing write access lets the log be read while a process still has it open for writing. A
    // file that cannot be opened gives the same empty result as an empty one.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    unsigned char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        bytes.insert(bytes.end(), buffer, buffer + read);
    }
    CloseHandle(file);
    return bytes;
}

std::vector<std::wstring> readUtf16Lines(const std::wstring& path) {
    const std::vector<unsigned char> bytes = readBytes(path);
    std::wstring text;
    size_t start = (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) ? 2 : 0;
    // The low byte comes first: 41 00 becomes 0x0041, the letter A. The i + 1 test drops an odd
    // byte at the end, as a half-written file may have.
    for (size_t i = start; i + 1 < bytes.size(); i += 2) {
        text.push_back(static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    std::vector<std::wstring> lines;
    size_t from = 0;
    for (size_t end = text.find(L"\r\n"); end != std::wstring::npos;
         from = end + 2, end = text.find(L"\r\n", from)) {
        lines.push_back(text.substr(from, end - from));
    }
    // Text after the last CR LF is a line too. When the file ends in CR LF, from equals the size
    // and no empty line is added.
    if (from < text.size()) lines.push_back(text.substr(from));
    return lines;
}

namespace {

// Waits for the manual-reset event of that name, made by the parent; false after a minute.
bool awaitGate(const std::wstring& name) {
    // OpenEventW does not create the event, so the parent must make it before it starts the child;
    // otherwise the child gives up at once.
    HANDLE gate = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    if (gate == nullptr) return false;
    const bool open = WaitForSingleObject(gate, 60000) == WAIT_OBJECT_0;
    CloseHandle(gate);
    return open;
}

bool logHolds(const std::wstring& text) {
    const std::wstring path = systemTempFolder() + L"Brimwell\\Orlo\\Tolvane.log";
    for (const auto& line : readUtf16Lines(path)) {
        // Only the end of the line is compared, so what stands before the text does not matter.
        // The size test comes first because the subtraction would wrap around on a shorter line.
        if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(),
                                                       text) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Each step that fails has its own exit code, which tells the parent where the child stopped: 2
// arguments, 3 loading, 6 gate, 4 initialization, 5 sending, 7 confirmation.
int runChild(const std::vector<std::wstring>& arguments) {
    if (arguments.size() < 3 || arguments.size() > 5 || arguments[0] != L"log") return 2;
    Wrapper wrapper;
    if (!wrapper.load()) return 3;
    const std::string appId = narrow(arguments[1]);
    const int count = std::stoi(narrow(arguments[2]));
    // The gate comes after loading and before initialization, so children held at one event begin
    // logging together. A "-" skips it, which allows confirm without a gate.
    if (arguments.size() >= 4 && arguments[3] != L"-" && !awaitGate(arguments[3])) return 6;
    if (wrapper.initializePellix(nullptr, appId.c_str(), nullptr) != 0) return 4;
    auto send = [&](const std::wstring& payload) {
        HostMessage message{L"pellix.SuiteMessage.test.lines", payload.c_str(), "broadcast", "",
                            false};
        return wrapper.sendMessage(&message) == 0;
    };
    for (int i = 0; i < count; ++i) {
        if (!send(arguments[1] + L"-" + std::to_wstring(i))) return 5;
    }
    if (arguments.size() == 5 && arguments[4] == L"confirm") {
        // Lines lost at the end would be told by no later line: one more, until it is there.
        const std::wstring end = arguments[1] + L"-end";
        // The thread id marks the line as this child's own: thread 4120 with app id a looks for "
        // | 4120 | Payload: a-end".
        const std::wstring written =
            L" | " + std::to_wstring(GetCurrentThreadId()) + L" | Payload: " + end;
        bool confirmed = false;
        for (int attempt = 0; attempt < 600 && !confirmed; ++attempt) {
            if (!send(end)) return 5;
            confirmed = logHolds(written);
            if (!confirmed) Sleep(100);
        }
        if (!confirmed) return 7;
    }
    wrapper.closePellix();
    return 0;
}

}  // namespace pellix::windows_test

// The stand-in's delivery thread is ended before the process exits, child or test program:
// Wine can crash (SIGSEGV) while it kills a thread still waiting in the server at exit.
static int endingDelivery(int code) {
    if (standin_msg_end_delivery(20000) == 0) {
        std::fprintf(stderr, "the stand-in's delivery thread did not end within 20 s\n");
        // A timeout turns a passing 0 into 1, while a code that already reports a failure is kept.
        return code == 0 ? 1 : code;
    }
    return code;
}

int main(int argc, char** argv) {
    int wideCount = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
    if (wide != nullptr && wideCount >= 2 && std::wstring(wide[1]) == L"--child") {
        std::vector<std::wstring> arguments(wide + 2, wide + wideCount);
        LocalFree(wide);
        return endingDelivery(pellix::windows_test::runChild(arguments));
    }
    LocalFree(wide);
    testing::InitGoogleTest(&argc, argv);
    return endingDelivery(RUN_ALL_TESTS());
}
