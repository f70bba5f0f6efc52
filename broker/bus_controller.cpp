#include "bus_controller.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bus_connection.h"
#include "bus_names.h"
#include "bus_support.h"
#include "desktop_entries.h"

namespace pellix::bus {
namespace {

bool connectionLost(int r) { return r == -ECONNRESET || r == -ENOTCONN || r == -EPIPE; }

}  // namespace

BusController::~BusController() { dropConnection(); }

void BusController::disconnect() {
    std::lock_guard<std::mutex> guard(busMutex_);
    dropConnection();
}

sd_bus* BusController::connection() {
    if (bus_ == nullptr) {
        int error = 0;
        bus_ = openBus(&error);
        // A query answers within its bound, whatever the daemon does; the next one tries again.
        // A flush would wait for the handshake: closed without one.
        if (bus_ != nullptr && awaitHandshake(bus_, kQuestionTimeoutUsec) < 0) bus_ = sd_bus_close_unref(bus_);
        // Closed at once on a failure: the view's questions that are still out die with it.
        if (bus_ != nullptr && view_.load(bus_, kQuestionTimeoutUsec) < 0) bus_ = sd_bus_close_unref(bus_);
    }
    return bus_;
}

void BusController::dropConnection() {
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
    view_.clear();
}

std::vector<std::string> BusController::attachedNames(const std::string& appId) {
    std::lock_guard<std::mutex> guard(busMutex_);
    for (int attempt = 0; attempt < 2; ++attempt) {
        sd_bus* bus = connection();
        if (bus == nullptr) return {};
        const int r = view_.update(bus);
        if (r >= 0) return view_.namesOf(appId);
        dropConnection();
        if (!connectionLost(r)) return {};
        // The bus may be back under the same address.
    }
    return {};
}

bool BusController::IsAppRunning(const char* appId) {
    return appId != nullptr && !attachedNames(appId).empty();
}

int BusController::GetProcessId(const char* appId) {
    if (appId == nullptr) return 0;
    for (const std::string& name : attachedNames(appId)) {
        std::lock_guard<std::mutex> guard(busMutex_);
        sd_bus* bus = connection();
        if (bus == nullptr) return 0;
        Call call;
        if (sd_bus_call_method(bus, kDaemon, kDaemonPath, kDaemon, "GetConnectionUnixProcessID",
                               &call.error, &call.reply, "s", name.c_str()) < 0)
            continue;  // left between the listing and this question
        uint32_t pid = 0;
        if (sd_bus_message_read(call.reply, "u", &pid) > 0 && pid > 0) return static_cast<int>(pid);
    }
    return 0;
}

bool BusController::IsAppInstalled(const char* appId) {
    return appId != nullptr && findDesktopEntry(appId).has_value();
}

bool BusController::GetAppPath(const char* appId, char** path) {
    if (appId == nullptr || path == nullptr) return false;
    const auto entry = findDesktopEntry(appId);
    if (!entry || entry->installPath.empty()) return false;
    *path = strdup(entry->installPath.c_str());
    return *path != nullptr;
}

void BusController::ReleaseAppPath(char* path) { free(path); }

bool BusController::LaunchApp(const char* appId, bool option, const char* parameters) {
    if (appId == nullptr) return false;
    const auto entry = findDesktopEntry(appId);
    if (!entry) return false;
    if (!option && IsAppRunning(appId)) return true;
    return launchDesktopEntry(*entry, parameters != nullptr ? parameters : "");
}

}  // namespace pellix::bus

namespace tamsa::pellix::api5 {

namespace {

struct ControllerSlot {
    std::mutex mutex;
    ::pellix::bus::BusController* instance = nullptr;
};

ControllerSlot& slot() {
    static ControllerSlot* const instance = new ControllerSlot();
    return *instance;
}

}  // namespace

PellixControlErrorCode IPellixController::GetInstance(IPellixController** controller) {
    if (controller == nullptr) return 2;
    ControllerSlot& s = slot();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (s.instance == nullptr) s.instance = new ::pellix::bus::BusController();
    *controller = s.instance;
    return 0;
}

// The object itself stays: the controller queries run without the session's lock, so one may
// still be on its way when the session ends. Only the connection is closed.
void IPellixController::ReleaseInstance() {
    ControllerSlot& s = slot();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (s.instance != nullptr) s.instance->disconnect();
}

}  // namespace tamsa::pellix::api5
