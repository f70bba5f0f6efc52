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
    // lookup, not a walk through every endpoint of the bus. The dispatcher is the process's one,
    // and a session that closes while another owns the attachment releases nothing: so the list
    // is the process's too, given back by whichever client obtains or releases the dispatcher.
    struct KnownList {
        tamsa::pellix::api5::IPellixMessageDispatcher* from = nullptr;
        tamsa::pellix::api5::EndPoint* array = nullptr;
        size_t count = 0;
        // The library's count of list changes read before the list was (see endpoint_changes.h).
        uint64_t changes = 0;
        std::unordered_map<std::string, std::vector<EndPoint>> byApp;
    };
    struct Known {
        std::mutex mutex;
        KnownList list;
        // The dispatcher obtained last and not released yet: only its lists are held.
        tamsa::pellix::api5::IPellixMessageDispatcher* current = nullptr;
    };
    static Known& known();
    // Gives the held list back. REQUIRES: known().mutex held.
    static void forgetKnownList(Known& known);
};

}  // namespace pellix::broker
