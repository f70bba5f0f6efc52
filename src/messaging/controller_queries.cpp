// Questions to the application controller. They take no lock: the controller serves concurrent
// callers itself. Without a controller every application is unknown.
#include "host/log.h"
#include "session/pellix_interface.h"
#include "util/string_utils.h"

namespace pellix {
namespace {

const char16_t* boolText(bool value) { return value ? u"true" : u"false"; }

}  // namespace

std::u16string PellixInterface::queryAppPath(const char* appId) {
    api5::IPellixController* const source = controller.load();
    char* path = nullptr;
    if (source == nullptr || !source->GetAppPath(appId, &path)) {
        logLine(kWarn, kSessionCategory, u"Get App Path: %s not found",
                StringUtils::AsNative(appId).c_str());
        return {};
    }
    std::u16string native;
    if (path != nullptr) {
        // A path that does not convert is empty, and not "not found".
        StringUtils::Utf8ToNative(path, native);
        source->ReleaseAppPath(path);
    }
    return native;
}

uint32_t PellixInterface::getAppPathLen(const char* appId) {
    return static_cast<uint32_t>(queryAppPath(appId).size());
}

void PellixInterface::getAppPath(const char* appId, char16_t* buffer, const int* bufferSize) {
    const std::u16string path = queryAppPath(appId);
    const int capacity = bufferSize != nullptr ? *bufferSize : 0;
    if (capacity <= 0) return;
    StringUtils::StrCpy(buffer, static_cast<size_t>(capacity), path.c_str(), path.size());
}

bool PellixInterface::launchApp(const char* appId, const bool* option, const char* parameters) {
    api5::IPellixController* const source = controller.load();
    const bool launched = source != nullptr &&
                          source->LaunchApp(appId, option != nullptr && *option, parameters);
    if (!launched) {
        logLine(kWarn, kSessionCategory, u"Launch App for %s returns false",
                StringUtils::AsNative(appId).c_str());
    }
    return launched;
}

bool PellixInterface::isAppRunning(const char* appId) {
    api5::IPellixController* const source = controller.load();
    const bool running = source != nullptr && source->IsAppRunning(appId);
    logLine(kInfo, kSessionCategory, u"Is App Running: %s:%s",
            StringUtils::AsNative(appId).c_str(), boolText(running));
    return running;
}

bool PellixInterface::isAppInstalled(const char* appId) {
    api5::IPellixController* const source = controller.load();
    const bool installed = source != nullptr && source->IsAppInstalled(appId);
    logLine(kInfo, kSessionCategory, u"Is App Installed: %s:%s",
            StringUtils::AsNative(appId).c_str(), boolText(installed));
    return installed;
}

int PellixInterface::getProcessId(const char* appId) {
    api5::IPellixController* const source = controller.load();
    return source != nullptr ? source->GetProcessId(appId) : 0;
}

}  // namespace pellix
