// The cross-process mutex on Win32: a named kernel mutex in the session's namespace.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/win32_text.h"

namespace pellix::platform {
namespace {

class Win32NamedMutex final : public NamedMutex {
public:
    explicit Win32NamedMutex(HANDLE handle) : handle_(handle) {}
    ~Win32NamedMutex() override { CloseHandle(handle_); }
    Win32NamedMutex(const Win32NamedMutex&) = delete;
    Win32NamedMutex& operator=(const Win32NamedMutex&) = delete;

    WaitResult wait(uint32_t timeoutMs) override {
        switch (WaitForSingleObject(handle_, timeoutMs)) {
            case WAIT_OBJECT_0:
                return WaitResult::Acquired;
            case WAIT_ABANDONED:
                return WaitResult::Abandoned;
            case WAIT_TIMEOUT:
                return WaitResult::TimedOut;
            default:
                return WaitResult::Failed;
        }
    }

    void release() override { ReleaseMutex(handle_); }

private:
    HANDLE handle_;
};

}  // namespace

std::unique_ptr<NamedMutex> Platform::openNamedMutex(const std::u16string& name) {
    HANDLE handle = CreateMutexW(nullptr, FALSE, wide(name));
    if (handle == nullptr && GetLastError() == ERROR_ACCESS_DENIED) {
        // Created by a process with other rights: waiting and releasing is all we need.
        handle = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, wide(name));
    }
    if (handle == nullptr) return nullptr;
    return std::make_unique<Win32NamedMutex>(handle);
}

}  // namespace pellix::platform
