#include "wrapper_library.h"

#include <dlfcn.h>

#include <cstdlib>

namespace pellix::host {

namespace {

template <typename Fn>
bool resolve(void* handle, const char* name, Fn& fn, std::string& error) {
    fn = reinterpret_cast<Fn>(::dlsym(handle, name));
    if (fn == nullptr) error = std::string("missing export ") + name;
    return fn != nullptr;
}

}  // namespace

bool WrapperLibrary::load(const std::string& path, std::string& error) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        error = reason != nullptr ? reason : "cannot load " + path;
        return false;
    }
    return resolve(handle, "initializePellix", initializePellix, error) &&
           resolve(handle, "closePellix", closePellix, error) &&
           resolve(handle, "sendMessage", sendMessage, error) &&
           resolve(handle, "getAppPathLen", getAppPathLen, error) &&
           resolve(handle, "getAppPath", getAppPath, error) &&
           resolve(handle, "launchApp", launchApp, error) &&
           resolve(handle, "isAppRunning", isAppRunning, error) &&
           resolve(handle, "isAppInstalled", isAppInstalled, error) &&
           resolve(handle, "getProcessId", getProcessId, error);
}

std::string defaultWrapperPath() {
    const char* fromEnvironment = std::getenv("PELLIX_WRAPPER_LIBRARY");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
    return PELLIX_DEFAULT_WRAPPER_LIBRARY;
}

}  // namespace pellix::host
