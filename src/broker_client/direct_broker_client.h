// The broker client over the libraries' C++ classes, called directly: our Linux libraries, and
// the scripted stand-in of the unit tests, share the wrapper's compiler.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "broker_client/broker_client.h"
#include "pellix_broker/pellix_control.h"
#include "pellix_broker/pellix_message5.h"

namespace pellix::broker {

class DirectBrokerClient final : public BrokerClient {
public:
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
    void awaitSendRoom(const OutboundMessage& message) override;
    bool send(OutboundMessage& message) override;
    std::string lastError() override;

    // The library's endpoint behind one of ours; the empty endpoint for an empty or a foreign one.
    static const tamsa::pellix::api5::EndPoint& libraryEndPoint(const EndPoint& endpoint);
    // Ours for the library's endpoint.
    static EndPoint wrap(const tamsa::pellix::api5::EndPoint& endpoint);

private:
    std::atomic<tamsa::pellix::api5::IPellixMessageDispatcher*> dispatcher_{nullptr};
    std::atomic<tamsa::pellix::api5::IPellixController*> controller_{nullptr};
    // The own endpoint, read once per dispatcher held: it names the attachment, which lasts
    // from GetInstance to ReleaseInstance, and every send and every delivery asks for it.
    std::mutex ownMutex_;
    EndPoint own_;
    void forgetOwnEndPoint();

    // The dispatcher's last endpoint list, held until another one comes, with its endpoints by
    // app id: from a library that hands out the same list until it changes, a send then costs a
    // lookup, not a walk through every endpoint of the bus.
    struct KnownList {
        tamsa::pellix::api5::IPellixMessageDispatcher* from = nullptr;
        tamsa::pellix::api5::EndPoint* array = nullptr;
        size_t count = 0;
        // The library's count of list changes read before the list was (see endpoint_changes.h).
        uint64_t changes = 0;
        std::unordered_map<std::string, std::vector<EndPoint>> byApp;
    };
    std::mutex knownMutex_;
    KnownList known_;
    // Gives the held list back. REQUIRES: knownMutex_ held.
    void forgetKnownList();
};

}  // namespace pellix::broker
