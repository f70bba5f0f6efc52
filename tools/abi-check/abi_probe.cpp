// pellix-abi-probe <folder> <SetConfig> <dispatcher GetInstance> <dispatcher ReleaseInstance>
//                  <controller GetInstance> <controller ReleaseInstance> <dispatcher slots>
//                  <controller slots>
// The live half of pellix-abi-check: loads the broker DLLs of <folder>, obtains the dispatcher
// and the controller through the decorated names given, and prints the functions their live
// vftables hold, as offsets into their DLL's image ("dispatcher <slot> 0x<rva>"). The statics are
// __cdecl with plain pointer arguments, so they are called here without the Microsoft C++ ABI.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

HMODULE load(const std::wstring& folder, const wchar_t* file) {
    const std::wstring path = folder + L"\\" + file;
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

template <typename F>
F find(HMODULE module, const wchar_t* name) {
    char narrow[512];
    if (WideCharToMultiByte(CP_ACP, 0, name, -1, narrow, sizeof narrow, nullptr, nullptr) == 0) return nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, narrow)));
}

void printTable(const char* label, HMODULE module, void* object, int slots) {
    if (object == nullptr) {
        std::printf("%s none\n", label);
        return;
    }
    void* const* table = *static_cast<void* const* const*>(object);
    const auto base = reinterpret_cast<uintptr_t>(module);
    for (int i = 0; i < slots; ++i) {
        std::printf("%s %d 0x%lx\n", label, i,
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(table[i]) - base));
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 9) return 2;
    const std::wstring folder = argv[1];
    HMODULE message = load(folder, L"PellixMessage5.dll");
    HMODULE control = load(folder, L"PellixControl.dll");
    if (message == nullptr || control == nullptr) {
        std::printf("cannot load the broker DLLs: %lu\n", GetLastError());
        return 1;
    }
    auto setConfig = find<int(__cdecl*)(const char*, const char*)>(message, argv[2]);
    auto dispatcherInstance = find<int(__cdecl*)(void**)>(message, argv[3]);
    auto dispatcherRelease = find<void(__cdecl*)()>(message, argv[4]);
    auto controllerInstance = find<int(__cdecl*)(void**)>(control, argv[5]);
    auto controllerRelease = find<void(__cdecl*)()>(control, argv[6]);
    if (!setConfig || !dispatcherInstance || !dispatcherRelease || !controllerInstance || !controllerRelease) {
        std::printf("a named function is missing\n");
        return 1;
    }
    setConfig("pellix.abi-check", "1.0");
    void* dispatcher = nullptr;
    dispatcherInstance(&dispatcher);
    printTable("dispatcher", message, dispatcher, _wtoi(argv[7]));
    void* controller = nullptr;
    controllerInstance(&controller);
    printTable("controller", control, controller, _wtoi(argv[8]));
    std::fflush(stdout);
    if (controller != nullptr) controllerRelease();
    if (dispatcher != nullptr) dispatcherRelease();
    return 0;
}
