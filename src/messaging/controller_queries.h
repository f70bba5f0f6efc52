// Questions to the application controller. They take no lock: the controller serves concurrent
// callers itself. Without a controller every application is unknown.
#pragma once

#include <cstdint>
#include <string>

#include "broker_client/broker_client.h"

namespace pellix {

class ControllerQueries {
public:
    explicit ControllerQueries(broker::BrokerClient& client) : client_(client) {}
    ControllerQueries(const ControllerQueries&) = delete;
    ControllerQueries& operator=(const ControllerQueries&) = delete;

    // The length of the installation path in UTF-16 units; 0 when there is none.
    uint32_t getAppPathLen(const char* appId);
    // Copies at most *bufferSize - 1 units of the path and a NUL; nothing for a capacity of 0.
    void getAppPath(const char* appId, char16_t* buffer, const int* bufferSize);
    bool launchApp(const char* appId, const bool* option, const char* parameters);
    bool isAppRunning(const char* appId);
    bool isAppInstalled(const char* appId);
    int getProcessId(const char* appId);

private:
    // The installation path from the controller, empty when it has none.
    std::u16string queryAppPath(const char* appId);

    broker::BrokerClient& client_;
};

}  // namespace pellix
