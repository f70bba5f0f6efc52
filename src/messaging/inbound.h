// Delivery: the listeners' side of the session. Each delivered message is handled whole under
// the session lock, so the host sees one message at a time and never during a send.
#pragma once

#include <string>
#include <vector>

#include "broker_client/broker_client.h"
#include "messaging/session_flags.h"
#include "pellix/pellix_wrapper.h"
#include "platform/platform.h"

namespace pellix {

class Inbound {
public:
    // `lock` is the session lock, held for the whole handling of each message.
    Inbound(broker::BrokerClient& client, SessionFlags& flags, platform::RecursiveLock& lock)
        : client_(client), flags_(flags), lock_(lock) {}
    Inbound(const Inbound&) = delete;
    Inbound& operator=(const Inbound&) = delete;

    // The message listener: filters, traces and hands a suite message to the host's callback.
    void onSuiteMessage(const broker::InboundMessage& message);
    // The error listener: logs an error message, never delivers it.
    void onErrorMessage(const broker::InboundMessage& message);
    // Acts on the system types and converts notification payloads into `xml`.
    void processInbound(const HostMessage& hostMessage, std::u16string& xml);
    // Asks the dispatcher for a fresh endpoint list and sets broadcast mode, which the
    // dispatcher's report of the finished refresh ends.
    void refreshEndpoints();

private:
    // The host's texts of the message being delivered, and the destinations it traces.
    struct HostTexts {
        std::u16string type;
        std::u16string payload;
        std::vector<std::string> traced;
    };
    // Marks a delivery under way for its length.
    class DeliveringScope {
    public:
        explicit DeliveringScope(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
        ~DeliveringScope() { flag_ = was_; }
        DeliveringScope(const DeliveringScope&) = delete;
        DeliveringScope& operator=(const DeliveringScope&) = delete;

    private:
        bool& flag_;
        const bool was_;
    };

    void reportErrorMessage(const broker::InboundMessage& message);

    broker::BrokerClient& client_;
    SessionFlags& flags_;
    platform::RecursiveLock& lock_;
    // Used under `lock_` only, which the delivery holds throughout.
    HostTexts texts_;
    bool delivering_ = false;
};

}  // namespace pellix
