// Started by the test harness before any test and killed after the last one: it holds Wine's
// desktop for the whole run. Wine starts its desktop process (explorer.exe) for the first
// program that needs one and keeps it only while some program still does; started by a test,
// that process would inherit the test's output pipe and keep CTest waiting after the test ended.
#include <windows.h>

#include <cstdio>

int main() {
    // A hidden window needs the desktop, which makes Wine start it now, for this program.
    HWND window = CreateWindowExW(0, L"STATIC", L"pellix desktop keeper", WS_OVERLAPPED, 0, 0, 1, 1,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr && GetDesktopWindow() == nullptr) return 1;
    std::puts("desktop ready");  // the harness waits for this line
    std::fflush(stdout);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}
