// Sending: host messages become suite messages, addressed by the dispatcher's endpoint list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "broker_client/broker_client.h"
#include "messaging/session_flags.h"
#include "pellix/pellix_wrapper.h"
#include "platform/platform.h"

namespace pellix {

class Outbound {
public:
    // `lock` is the session lock, held around each send.
    Outbound(broker::BrokerClient& client, SessionFlags& flags, platform::RecursiveLock& lock)
        : client_(client), flags_(flags), lock_(lock) {}
    Outbound(const Outbound&) = delete;
    Outbound& operator=(const Outbound&) = delete;

    // 0 handled (sent, consumed as a command, or suppressed), 1 no dispatcher.
    int send(const HostMessage& message);
    // Acts on the two command types; true: the message is consumed.
    bool applySystemCommand(std::u16string_view type);
    // Sets payload and destinations; false: not to be sent.
    bool addressMessage(std::u16string_view payload, const std::string& appId,
                        const std::string& appVersion, broker::OutboundMessage& message);
    // The attached endpoints of the application (and version, unless ""); empty: none.
    std::vector<broker::EndPoint> resolveEndPoints(const std::string& appId, const std::string& appVersion);

private:
    void trace(const broker::OutboundMessage& message, std::u16string_view type,
               std::u16string_view payload);

    broker::BrokerClient& client_;
    SessionFlags& flags_;
    platform::RecursiveLock& lock_;
};

}  // namespace pellix
