// libPellixWrapper.so loaded at run time, as a host application loads it: the nine exports and
// nothing else.
#pragma once

#include <string>

#include "pellix/pellix_wrapper.h"

namespace pellix::host {

struct WrapperLibrary {
    decltype(&::initializePellix) initializePellix = nullptr;
    decltype(&::closePellix) closePellix = nullptr;
    decltype(&::sendMessage) sendMessage = nullptr;
    decltype(&::getAppPathLen) getAppPathLen = nullptr;
    decltype(&::getAppPath) getAppPath = nullptr;
    decltype(&::launchApp) launchApp = nullptr;
    decltype(&::isAppRunning) isAppRunning = nullptr;
    decltype(&::isAppInstalled) isAppInstalled = nullptr;
    decltype(&::getProcessId) getProcessId = nullptr;

    // Loads the library at `path`; on failure the reason is in `error`.
    bool load(const std::string& path, std::string& error);
};

// PELLIX_WRAPPER_LIBRARY when set, else `builtIn`: the program's own default (pellix-host's is
// the library's SONAME, which its RUNPATH finds in the build folder or in the lib folder beside
// the installed bin; the benchmarks' is the library's path in the build tree).
std::string defaultWrapperPath(const char* builtIn);

}  // namespace pellix::host
