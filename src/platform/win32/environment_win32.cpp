// Language and system facts on Win32: the per-user registry preference, the user languages,
// the Windows version as the version test reports it, the bitness and the product's version.
#include <windows.h>

#include <shlobj.h>
#include <shlwapi.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32_text.h"

namespace pellix::platform {
namespace {

// Asks Windows afresh on every call and caches nothing, so the answers can change between calls.
// The version facts come from probing: osFacts settles the major number first, then the minor
// under that major, then the service pack under both, so the three steps must keep their order.
// The other queries read one source each and report failure as a value: empty text, "0" or false.
constexpr wchar_t kPreferenceKey[] = L"Software\\Tamsa\\Molvi";
constexpr wchar_t kPreferenceValue[] = L"BrimLangPref";
constexpr wchar_t kProductFolder[] = L"\\Tamsa\\Tamsa Brimwell";
constexpr wchar_t kProductExecutable[] = L"Orlo\\Brimwell.exe";

// "%d" of the value.
std::u16string decimal(int value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// Is Windows at least major.minor with at least the service pack?
bool versionAtLeast(DWORD major, DWORD minor, WORD servicePack) {
    // The size field tells the API which form of the structure it gets, so it must be set before
    // the call.
    OSVERSIONINFOEXW wanted{};
    wanted.dwOSVersionInfoSize = sizeof wanted;
    wanted.dwMajorVersion = major;
    wanted.dwMinorVersion = minor;
    wanted.wServicePackMajor = servicePack;
    ULONGLONG condition = 0;
    // Each call adds one field's operator to the mask, and the flags given to VerifyVersionInfoW
    // must name the same fields. The major number outweighs the minor: system 10.0 passes a test
    // for 6.1.
    condition = VerSetConditionMask(condition, VER_MAJORVERSION, VER_GREATER_EQUAL);
    condition = VerSetConditionMask(condition, VER_MINORVERSION, VER_GREATER_EQUAL);
    condition = VerSetConditionMask(condition, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR,
                              condition) != FALSE;
}

// The first failing step of a version test counts one below it; no failure counts as 0.
template <typename Test>
uint32_t firstFailureMinusOne(uint32_t from, uint32_t to, Test test) {
    // Both ends are tested. From 4, with 4 to 6 passing and 7 failing, the result is 6; a failure
    // at the very first step gives from - 1.
    for (uint32_t n = from; n <= to; ++n) {
        if (!test(n)) return n - 1;
    }
    // For a range starting at 1, this result equals that of a failure at step 1.
    return 0;
}

std::u16string bitness() {
    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    HMODULE kernel = GetModuleHandleW(L"kernel32");
    if (kernel == nullptr) return u"0";
    // Looked up at run time, so a kernel32 without the function yields "0" instead of keeping the
    // program from loading.
    auto isWow64 = reinterpret_cast<IsWow64ProcessFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "IsWow64Process")));
    BOOL wow64 = FALSE;
    if (isWow64 == nullptr || !isWow64(GetCurrentProcess(), &wow64)) return u"0";
    return wow64 ? u"64" : u"32";
}

std::u16string buildNumber() {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const BOOL ok = GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info));
#pragma GCC diagnostic pop
    return ok ? decimal(static_cast<int>(info.dwBuildNumber)) : u"";
}

}  // namespace

std::u16string Platform::languagePreference() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kPreferenceKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return u"";
    }
    std::u16string text;
    DWORD size = 0;
    if (RegQueryValueExW(key, kPreferenceValue, nullptr, nullptr, nullptr, &size) ==
            ERROR_SUCCESS &&
        size != 0) {
        // Whole code units plus room for a terminator the stored data may lack.
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
        // Goes in as the capacity and comes back as the bytes stored. A value that grew since the
        // size query fails the second call, and the text stays empty.
        DWORD got = size;
        if (RegQueryValueExW(key, kPreferenceValue, nullptr, nullptr,
                             reinterpret_cast<BYTE*>(buffer.data()), &got) == ERROR_SUCCESS) {
            // An odd last byte is dropped: 7 bytes give 3 units.
            size_t units = got / sizeof(wchar_t);
            // The stored size usually counts the terminator, so the text ends at the first NUL or
            // at the last unit read.
            size_t length = 0;
            while (length < units && buffer[length] != L'\0') ++length;
            text = fromWide(buffer.data(), length);
        }
    }
    RegCloseKey(key);
    return text;
}

// The language of the Windows interface, which can differ from the regional format language that
// userDefaultLanguage returns.
uint16_t Platform::userUiLanguage() { return GetUserDefaultUILanguage(); }

uint16_t Platform::userDefaultLanguage() { return GetUserDefaultLangID(); }

OsFacts Platform::osFacts() {
    OsFacts facts;
    facts.windows = true;
    // On 6.1 with service pack 1, major 7 fails and gives 6, minor 2 fails and gives 1, and
    // service pack 2 fails and gives 1.
    facts.major = firstFailureMinusOne(4, 14, [](uint32_t m) { return versionAtLeast(m, 0, 0); });
    const uint32_t major = facts.major;
    facts.minor =
        firstFailureMinusOne(1, 9, [major](uint32_t n) { return versionAtLeast(major, n, 0); });
    const uint32_t minor = facts.minor;
    facts.servicePack = firstFailureMinusOne(1, 9, [major, minor](uint32_t s) {
        return versionAtLeast(major, minor, static_cast<WORD>(s));
    });
    facts.bitness = bitness();
    facts.build = buildNumber();
    return facts;
}

bool Platform::productFileVersion(std::u16string& version) {
    wchar_t folder[MAX_PATH] = L"";
    if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_PROGRAM_FILES, FALSE)) return false;
    // Equality is refused too, because the terminator needs the last of the MAX_PATH places.
    if (wcslen(folder) + wcslen(kProductFolder) >= MAX_PATH) return false;
    wcscat(folder, kProductFolder);
    wchar_t path[MAX_PATH] = L"";
    if (PathCombineW(path, folder, kProductExecutable) == nullptr) return false;
    if (!PathFileExistsW(path)) return false;

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) return false;
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(path, 0, size, data.data())) return false;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    // On success info points into data, so it is not freed and is valid only while data lives.
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) ||
        info == nullptr || length == 0 || info->dwSignature != 0xFEEF04BD) {
        return false;
    }
    // Each half packs two 16-bit numbers: 0x00020005 becomes "2.5". version is assigned only here,
    // so a false return leaves it unchanged.
    version = decimal(HIWORD(info->dwFileVersionMS)) + u"." + decimal(LOWORD(info->dwFileVersionMS)) +
              u"." + decimal(HIWORD(info->dwFileVersionLS)) + u"." +
              decimal(LOWORD(info->dwFileVersionLS));
    return true;
}

}  // namespace pellix::platform
