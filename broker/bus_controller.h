// The application controller: running applications and their process ids from the bus,
// installed ones from desktop entries. Its queries may come from several threads at once.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "pellix_broker/pellix_control.h"
#include "running_view.h"

struct sd_bus;

namespace pellix::bus {

namespace api5 = tamsa::pellix::api5;

class BusController final : public api5::IPellixController {
public:
    BusController() = default;
    ~BusController() override;

    bool LaunchApp(const char* appId, bool option, const char* parameters) override;
    bool IsAppInstalled(const char* appId) override;
    bool IsAppRunning(const char* appId) override;
    bool GetAppPath(const char* appId, char** path) override;
    void ReleaseAppPath(char* path) override;
    int GetProcessId(const char* appId) override;

    // Closes the connection; the next query that needs the bus opens a new one.
    void disconnect();

private:
    // Endpoint names of appId on the bus that the connection they spell owns, sorted, from the
    // view brought up to date; empty without a bus.
    std::vector<std::string> attachedNames(const std::string& appId);
    // The connection, opened when needed and again after the bus went away.
    sd_bus* connection();
    void dropConnection();

    std::mutex busMutex_;  // every use of bus_ and view_
    sd_bus* bus_ = nullptr;
    RunningView view_;
};

}  // namespace pellix::bus
