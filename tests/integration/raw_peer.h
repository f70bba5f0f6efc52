// A bare sd-bus connection that plays another application: it can take an endpoint name, send
// message signals of our format or any other body, and collect the message signals it gets.
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "pellix_broker/pellix_message5.h"

namespace pellix::itest {

struct RawMessage {
    std::string type;
    std::string payload;
    std::string sourceAppId;
    std::vector<std::string> destinationAppIds;
    std::string busDestination;  // "" for a broadcast signal
};

class RawPeer {
public:
    explicit RawPeer(const std::string& address);
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool connected() const { return bus_ != nullptr; }
    std::string uniqueName() const;
    // Takes the endpoint name of appId/version; the endpoint it stands for, or a default one.
    tamsa::pellix::api5::EndPoint attach(const std::string& appId, const std::string& version);
    void detach();
    // The endpoint of the last attach; a default one before.
    const tamsa::pellix::api5::EndPoint& endpoint() const { return endpoint_; }
    // A burst: takes `count` endpoint names of its own and gives them back, every request
    // written before any answer is awaited. False when the bus refused one.
    bool churn(int count);
    // Takes any bus name, as a connection that is not ours may.
    bool takeName(const std::string& name);
    // The introspection XML that `destination` gives for `path`; "" when it does not answer.
    std::string introspect(const std::string& destination, const std::string& path);
    // A well-formed message signal; no destination means a broadcast.
    bool send(const std::string& type, const std::string& payload,
              const std::vector<tamsa::pellix::api5::EndPoint>& destinations = {},
              const std::string& busDestination = "");
    // A message signal whose body the caller writes.
    bool sendRaw(const std::function<void(sd_bus_message*)>& fill, const std::string& busDestination = "");
    // Any signal, as a connection that is not ours may send it.
    bool sendSignal(const char* path, const char* interface, const char* member,
                    const std::function<void(sd_bus_message*)>& fill, const std::string& busDestination = "");
    // Grants `bytes` of credit to the attachment that owns the bus name `to`.
    bool grant(const std::string& to, uint64_t bytes);
    // The credit granted to this peer so far, in order of arrival (what receive() has read).
    const std::vector<uint64_t>& grants() const { return grants_; }
    // Processes the connection until `count` messages have arrived or the timeout passed.
    const std::vector<RawMessage>& receive(size_t count,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(3));

private:
    static int onMessage(sd_bus_message* m, void* self, sd_bus_error* error);

    sd_bus* bus_ = nullptr;
    std::string endpointName_;
    tamsa::pellix::api5::EndPoint endpoint_;
    std::vector<RawMessage> received_;
    std::vector<uint64_t> grants_;
};

}  // namespace pellix::itest
