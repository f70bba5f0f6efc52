// The few C runtime and Win32 functions the stand-in broker libraries use, declared by hand:
// they are compiled by clang in MSVC mode without any system header and linked against msvcrt
// and kernel32.
#pragma once

typedef __SIZE_TYPE__ size_t;

extern "C" {
__declspec(dllimport) void* __cdecl malloc(size_t size);
__declspec(dllimport) void* __cdecl calloc(size_t count, size_t size);
__declspec(dllimport) void* __cdecl realloc(void* block, size_t size);
__declspec(dllimport) void __cdecl free(void* block);
__declspec(dllimport) size_t __cdecl strlen(const char* text);
__declspec(dllimport) int __cdecl strcmp(const char* a, const char* b);
__declspec(dllimport) void* __cdecl memcpy(void* to, const void* from, size_t size);
__declspec(dllimport) void* __cdecl memset(void* to, int value, size_t size);
__declspec(dllimport) int __cdecl _snprintf(char* buffer, size_t size, const char* format, ...);

typedef void* HANDLE;
struct CriticalSection {
    void* debugInfo;
    long lockCount;
    long recursionCount;
    void* owningThread;
    void* lockSemaphore;
    unsigned long spinCount;
};
typedef unsigned long(__stdcall* ThreadStart)(void* argument);

__declspec(dllimport) void __stdcall InitializeCriticalSection(CriticalSection* section);
__declspec(dllimport) void __stdcall EnterCriticalSection(CriticalSection* section);
__declspec(dllimport) void __stdcall LeaveCriticalSection(CriticalSection* section);
__declspec(dllimport) HANDLE __stdcall CreateThread(void* attributes, size_t stackSize,
                                                    ThreadStart start, void* argument,
                                                    unsigned long flags, unsigned long* id);
__declspec(dllimport) HANDLE __stdcall CreateEventW(void* attributes, int manualReset,
                                                    int initialState, const wchar_t* name);
__declspec(dllimport) int __stdcall SetEvent(HANDLE event);
__declspec(dllimport) unsigned long __stdcall WaitForSingleObject(HANDLE handle,
                                                                  unsigned long milliseconds);
__declspec(dllimport) int __stdcall CloseHandle(HANDLE handle);
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);
__declspec(dllimport) unsigned long __stdcall GetTickCount(void);
__declspec(dllimport) unsigned long __stdcall GetCurrentThreadId(void);
__declspec(dllimport) void __stdcall RaiseException(unsigned long code, unsigned long flags,
                                                    unsigned long count,
                                                    const unsigned long* arguments);
}

inline void* operator new(size_t, void* place) noexcept { return place; }

namespace standin {

// A C++ exception as Microsoft's runtime raises it; nothing in the stand-in catches it.
inline void throwLikeMsvc() {
    const unsigned long arguments[3] = {0x19930520u, 0, 0};
    RaiseException(0xE06D7363u, 1 /* EXCEPTION_NONCONTINUABLE */, 3, arguments);
}

inline char* copyText(const char* text) {
    if (text == nullptr) text = "";
    const size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(size));
    memcpy(copy, text, size);
    return copy;
}

// Size/Get pairs: the byte count including the NUL, then the text into a buffer of that size.
inline size_t textSize(const char* text) { return text == nullptr ? 1 : strlen(text) + 1; }
inline bool getText(const char* text, char* buffer, size_t size) {
    const size_t needed = textSize(text);
    if (buffer == nullptr || size < needed) return false;
    memcpy(buffer, text == nullptr ? "" : text, needed);
    return true;
}

// A growable text of lines, guarded by its owner's lock.
struct Lines {
    char* text;
    size_t length;
    size_t capacity;
    void append(const char* line) {
        const size_t add = strlen(line) + 1;
        if (length + add + 1 > capacity) {
            size_t grown = capacity == 0 ? 4096 : capacity * 2;
            while (grown < length + add + 1) grown *= 2;
            text = static_cast<char*>(realloc(text, grown));
            capacity = grown;
        }
        memcpy(text + length, line, add - 1);
        length += add;
        text[length - 1] = '\n';
        text[length] = '\0';
    }
    void clear() {
        length = 0;
        if (text != nullptr) text[0] = '\0';
    }
    // Copies into buffer (NUL-terminated, cut to size); returns the size needed.
    size_t read(char* buffer, size_t size) const {
        const size_t needed = length + 1;
        if (buffer != nullptr && size > 0) {
            const size_t n = needed < size ? needed : size;
            if (n > 1) memcpy(buffer, text, n - 1);
            buffer[n - 1] = '\0';
        }
        return needed;
    }
};

}  // namespace standin
