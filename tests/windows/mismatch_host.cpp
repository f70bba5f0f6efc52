// A host beside broker DLLs whose objects do not fit what the wrapper's bridge knows:
// initializePellix must refuse to connect and log why at level 50, the reason being the
// program's argument. Exits 0 when it did.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "host_log_format.h"
#include "pellix/pellix_wrapper.h"

namespace {

std::vector<std::pair<int, std::wstring>> lines;

int __cdecl hostLog(int level, const PellixChar*, const PellixChar*, const PellixChar*, const PellixChar*,
                    const PellixChar* format, ...) {
    va_list values;
    va_start(values, format);
    lines.emplace_back(level, pellix::windows_test::formatLogLine(format, values));
    va_end(values);
    return 0;
}

int __cdecl hostMessage(HostMessage*) { return 0; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    const std::wstring reason = argv[1];
    HMODULE wrapper = LoadLibraryW(L"PellixWrapper.dll");
    if (wrapper == nullptr) {
        std::printf("PellixWrapper.dll did not load: %lu\n", GetLastError());
        return 2;
    }
    auto initialize = reinterpret_cast<decltype(&initializePellix)>(
        reinterpret_cast<void (*)()>(GetProcAddress(wrapper, "initializePellix")));
    auto close = reinterpret_cast<decltype(&closePellix)>(
        reinterpret_cast<void (*)()>(GetProcAddress(wrapper, "closePellix")));
    if (initialize == nullptr || close == nullptr) return 2;
    const int result = initialize(hostLog, "host.app", hostMessage);
    close();
    bool refused = false;
    for (const auto& [level, text] : lines) {
        std::printf("%d %ls\n", level, text.c_str());
        if (level == 50 && text == L"The broker libraries do not match this wrapper: " + reason) {
            refused = true;
        }
    }
    std::printf("initializePellix returned %d\n", result);
    return result == 1 && refused ? 0 : 1;
}
