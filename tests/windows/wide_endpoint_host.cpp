// A host beside broker DLLs whose endpoints take 16 bytes where the wrapper's bridge knows 12:
// initializePellix must refuse to connect and log why. Exits 0 when it did.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "host_log_format.h"
#include "pellix/pellix_wrapper.h"

namespace {

// Global because the log callback gets no context argument through which main could hand it a
// list.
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

int main() {
    HMODULE wrapper = LoadLibraryW(L"PellixWrapper.dll");
    if (wrapper == nullptr) {
        std::printf("PellixWrapper.dll did not load: %lu\n", GetLastError());
        return 2;
    }
    // decltype takes the signature from the header without needing the function at link time. The
    // step through void (*)() keeps compilers from warning about a cast between unlike function
    // types.
    auto initialize = reinterpret_cast<decltype(&initializePellix)>(
        reinterpret_cast<void (*)()>(GetProcAddress(wrapper, "initializePellix")));
    auto close = reinterpret_cast<decltype(&closePellix)>(
        reinterpret_cast<void (*)()>(GetProcAddress(wrapper, "closePellix")));
    if (initialize == nullptr || close == nullptr) return 2;
    const int result = initialize(hostLog, "host.app", hostMessage);
    close();
    bool refused = false;
    // Goes on after a match, so that the output shows the whole log.
    for (const auto& [level, text] : lines) {
        std::printf("%d %ls\n", level, text.c_str());
        // The full text must match, sizes included: a refusal for another reason does not count.
        if (level == 50 && text == L"The broker libraries do not match this wrapper: an EndPoint of the "
                                   L"broker library takes 16 bytes, not the 12 bytes of an endpoint "
                                   L"array's stride") {
            refused = true;
        }
    }
    std::printf("initializePellix returned %d\n", result);
    // Both are needed, the return value 1 and the logged reason. Exit code 2 is kept for a wrapper
    // that did not load or lacks an export.
    return result == 1 && refused ? 0 : 1;
}
