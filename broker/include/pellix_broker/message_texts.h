// Our own reading of the message classes, which on Linux are our own: the texts as they are
// held, without the copies that the public Size/Get pairs make on every send and delivery. The
// bus library and the direct client use it; the bridge, whose libraries are another's, cannot.
#pragma once

#include <string>
#include <vector>

#include "pellix_broker/pellix_message5.h"

namespace pellix::bus {

class MessageTexts {
public:
    using EndPoint = tamsa::pellix::api5::EndPoint;
    using PellixMessage = tamsa::pellix::api5::PellixMessage;
    using SuiteMessage = tamsa::pellix::api5::SuiteMessage;

    static const std::string& appId(const EndPoint& endpoint) { return endpoint.appIdText(); }
    static const std::string& appVersion(const EndPoint& endpoint) { return endpoint.appVersionText(); }
    static const std::string& type(const PellixMessage& message) { return message.type_; }
    static const std::string& payload(const SuiteMessage& message) { return message.payload_; }
    static const EndPoint& source(const SuiteMessage& message) { return message.source_; }
    static const std::vector<EndPoint>& destinations(const SuiteMessage& message) {
        return message.destinations_;
    }
    // For the reader of a body, which fills a message in place.
    static std::string& payload(SuiteMessage& message) { return message.payload_; }
    static std::vector<EndPoint>& destinations(SuiteMessage& message) { return message.destinations_; }
};

}  // namespace pellix::bus
