#include "wrapper_library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace pellix::host {

namespace {

template <typename Fn>
bool resolve(void* handle, const char* name, Fn& fn, std::string& error) {
    fn = reinterpret_cast<Fn>(::dlsym(handle, name));
    if (fn == nullptr) error = std::string("missing export ") + name;
    return fn != nullptr;
}

// The folders that dlopen would search on behalf of this program: its RUNPATH ($ORIGIN
// expanded), then the system's. Asked of the loader, because a dlopen wrapped by a sanitizer's
// interceptor would search on the interceptor's behalf instead.
std::vector<std::string> programSearchPath() {
    std::vector<std::string> folders;
    void* self = ::dlopen(nullptr, RTLD_NOW);
    if (self == nullptr) return folders;
    Dl_serinfo size{};
    if (::dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        std::vector<unsigned char> buffer(size.dls_size);
        auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
        *info = size;
        if (::dlinfo(self, RTLD_DI_SERINFO, info) == 0)
            for (unsigned i = 0; i < info->dls_cnt; ++i) folders.emplace_back(info->dls_serpath[i].dls_name);
    }
    ::dlclose(self);
    return folders;
}

// A bare file name is looked for in this program's search path, as the loader would for it.
std::string located(const std::string& path) {
    if (path.find('/') != std::string::npos) return path;
    for (const std::string& folder : programSearchPath()) {
        const std::string candidate = folder + "/" + path;
        if (::access(candidate.c_str(), R_OK) == 0) return candidate;
    }
    return path;
}

}  // namespace

bool WrapperLibrary::load(const std::string& path, std::string& error) {
    void* handle = ::dlopen(located(path).c_str(), RTLD_NOW | RTLD_LOCAL);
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

std::string defaultWrapperPath(const char* builtIn) {
    const char* fromEnvironment = std::getenv("PELLIX_WRAPPER_LIBRARY");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
    return builtIn;
}

}  // namespace pellix::host
