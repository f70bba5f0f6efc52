// The broker client on Windows: the BrokerClient interface over the bridge's C interface
// (msvc_bridge.h). Nothing here touches a class of the broker libraries: their objects stay on
// the bridge's side, behind opaque handles.
#pragma once

#include <atomic>
#include <mutex>

#include "broker_client/broker_client.h"

namespace pellix::broker {

class BridgeBrokerClient final : public BrokerClient {
public:
    BridgeBrokerClient();

    int obtainController(bool& obtained) override;
    void releaseController() override;
    bool launchApp(const char* appId, bool option, const char* parameters) override;
    bool isAppInstalled(const char* appId) override;
    bool isAppRunning(const char* appId) override;
    std::optional<std::string> appPath(const char* appId) override;
    int processId(const char* appId) override;

    int setConfig(const char* appId, const char* appVersion) override;
    int obtainDispatcher(bool& obtained) override;
    void attach(BrokerEvents& events) override;
    void detach() override;
    void releaseDispatcher() override;
    bool isReady() override;
    void refreshEndPoints() override;
    EndPoint ownEndPoint() override;
    std::vector<EndPoint> endPointsOf(const std::string& appId, const std::string& appVersion) override;
    bool send(OutboundMessage& message) override;
    std::string lastError() override;

private:
    void forgetOwnEndPoint();

    // The own endpoint, read once per dispatcher held: it names the attachment, which lasts
    // as long as the dispatcher.
    std::mutex ownMutex_;
    EndPoint own_;
    std::atomic<bool> formsLogged_{false};
};

}  // namespace pellix::broker
