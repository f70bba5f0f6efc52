/* A Windows host built the Microsoft way (clang in MSVC mode, lld-link with its defaults, which
 * on x86 include /SAFESEH) against the zip's header and PellixWrapper.lib. It needs no C runtime
 * and no SDK: the few system functions it calls are declared here. It checks the no-session
 * answers of the nine exports and prints the DLL's version resource. */
#include "pellix/pellix_wrapper.h"

typedef void* Handle;
typedef unsigned long Dword;
__declspec(dllimport) Handle __stdcall GetStdHandle(Dword which);
__declspec(dllimport) int __stdcall WriteFile(Handle file, const void* data, Dword size, Dword* written,
                                              void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) Dword __stdcall GetFileVersionInfoSizeW(const wchar_t* file, Dword* ignored);
__declspec(dllimport) int __stdcall GetFileVersionInfoW(const wchar_t* file, Dword ignored, Dword size,
                                                        void* data);
__declspec(dllimport) int __stdcall VerQueryValueW(const void* block, const wchar_t* path, void** value,
                                                   unsigned int* length);

static void say(const char* text) {
    Dword n = 0, written = 0;
    while (text[n] != '\0') ++n;
    WriteFile(GetStdHandle((Dword)-11), text, n, &written, 0);
}

/* ASCII only: the resource's texts are. */
static void sayWide(const wchar_t* text, unsigned int length) {
    char line[256];
    unsigned int i = 0;
    for (; i < length && i + 1 < sizeof line && text[i] != 0; ++i) line[i] = text[i] < 128 ? (char)text[i] : '?';
    line[i] = '\0';
    say(line);
}

static void sayNumber(unsigned int value) {
    char digits[12];
    int i = 11;
    digits[i] = '\0';
    do {
        digits[--i] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    say(digits + i);
}

static int versionResource(void) {
    static unsigned char data[8192];
    Dword ignored = 0;
    const Dword size = GetFileVersionInfoSizeW(L"PellixWrapper.dll", &ignored);
    if (size == 0 || size > sizeof data || !GetFileVersionInfoW(L"PellixWrapper.dll", 0, size, data)) return 0;
    Dword* fixed = 0;
    unsigned int length = 0;
    if (!VerQueryValueW(data, L"\\", (void**)&fixed, &length) || length < 52 || fixed[0] != 0xFEEF04BD) return 0;
    /* VS_FIXEDFILEINFO: signature, struct version, file version MS, LS, product version MS, LS. */
    const Dword words[4] = {fixed[2], fixed[3], fixed[4], fixed[5]};
    for (int which = 0; which < 2; ++which) {
        say(which == 0 ? "file version " : " product version ");
        sayNumber(words[2 * which] >> 16), say("."), sayNumber(words[2 * which] & 0xFFFF), say(".");
        sayNumber(words[2 * which + 1] >> 16), say("."), sayNumber(words[2 * which + 1] & 0xFFFF);
    }
    wchar_t* text = 0;
    if (!VerQueryValueW(data, L"\\StringFileInfo\\040904B0\\FileDescription", (void**)&text, &length)) return 0;
    say(" description ");
    sayWide(text, length);
    say("\n");
    return 1;
}

void __cdecl hostEntry(void) {
    /* Filled field by field: an aggregate copy would call memcpy, and there is no C runtime. */
    const bool option = false;
    PellixChar path[4];
    path[0] = L'x';
    const int capacity = 4;
    HostMessage message;
    message.type = L"pellix.SuiteMessage.Hello";
    message.payload = L"{}";
    message.appId = "Other.App";
    message.appVersion = "";
    message.broadcast = false;
    int ok = closePellix() == 0 && sendMessage(&message) == 1 && sendMessage(0) == 1 &&
             getAppPathLen("Other.App") == 0 && !launchApp("Other.App", &option, "") &&
             !isAppRunning("Other.App") && !isAppInstalled("Other.App") && getProcessId("Other.App") == 0;
    getAppPath("Other.App", path, &capacity);
    ok = ok && path[0] == L'x';
    say(ok ? "msvc host: all no-session answers as documented\n" : "msvc host: a no-session answer is wrong\n");
    ok = versionResource() && ok;
    ExitProcess(ok ? 0 : 1);
}
