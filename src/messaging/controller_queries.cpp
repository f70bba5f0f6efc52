/*
 * Passes questions about an application to the broker client and logs most of the outcomes.
 * Nothing is cached: getAppPathLen and getAppPath each ask for the path again, so the answer may
 * change between the two calls.
 */
#include "messaging/controller_queries.h"

#include "host_log/log.h"
#include "util/string_utils.h"

namespace pellix {
namespace {

const char16_t* boolText(bool value) { return value ? u"true" : u"false"; }

}  // namespace

std::u16string ControllerQueries::queryAppPath(const char* appId) {
    const std::optional<std::string> path = client_.appPath(appId);
    if (!path) {
        // The format is UTF-16, so the id is converted first; the temporary lasts until the
        // logLine statement ends.
        logLine(kWarn, kSessionCategory, u"Get App Path: %s not found",
                StringUtils::AsNative(appId).c_str());
        return {};
    }
    // A path that does not convert is empty, and not "not found".
    std::u16string native;
    StringUtils::Utf8ToNative(path->c_str(), native);
    return native;
}

// The terminating NUL is not counted: a path of 20 units needs a buffer of 21.
uint32_t ControllerQueries::getAppPathLen(const char* appId) {
    return static_cast<uint32_t>(queryAppPath(appId).size());
}

void ControllerQueries::getAppPath(const char* appId, char16_t* buffer, const int* bufferSize) {
    const std::u16string path = queryAppPath(appId);
    const int capacity = bufferSize != nullptr ? *bufferSize : 0;
    // Also stops negative sizes, which the cast below would turn into huge ones. The path has been
    // queried by now, so an unknown application is logged even without a buffer size.
    if (capacity <= 0) return;
    StringUtils::StrCpy(buffer, static_cast<size_t>(capacity), path.c_str(), path.size());
}

bool ControllerQueries::launchApp(const char* appId, const bool* option, const char* parameters) {
    // A null option counts as false.
    const bool launched = client_.launchApp(appId, option != nullptr && *option, parameters);
    if (!launched) {
        logLine(kWarn, kSessionCategory, u"Launch App for %s returns false",
                StringUtils::AsNative(appId).c_str());
    }
    return launched;
}

bool ControllerQueries::isAppRunning(const char* appId) {
    const bool running = client_.isAppRunning(appId);
    logLine(kInfo, kSessionCategory, u"Is App Running: %s:%s", StringUtils::AsNative(appId).c_str(),
            boolText(running));
    return running;
}

bool ControllerQueries::isAppInstalled(const char* appId) {
    const bool installed = client_.isAppInstalled(appId);
    logLine(kInfo, kSessionCategory, u"Is App Installed: %s:%s",
            StringUtils::AsNative(appId).c_str(), boolText(installed));
    return installed;
}

int ControllerQueries::getProcessId(const char* appId) { return client_.processId(appId); }

}  // namespace pellix
