// Reading the broker's Size/Get text pairs into strings.
#pragma once

#include <cstddef>
#include <string>

#include "pellix_broker/pellix_message5.h"

namespace pellix {

// The text of a Size/Get pair: the first size - 1 bytes that Get fills in; "" for a size of 0
// or 1. Get may be a member of a base class of Object.
template <typename Object, typename Owner>
std::string brokerText(const Object& object, size_t (Owner::*size)() const,
                       bool (Owner::*get)(char*, size_t) const) {
    const size_t bytes = (object.*size)();
    if (bytes <= 1) return {};
    std::string buffer(bytes, '\0');
    (object.*get)(buffer.data(), bytes);
    buffer.resize(bytes - 1);
    return buffer;
}

// Whether the text of a Size/Get pair equals `text`; sizes that differ answer without a copy.
template <typename Object, typename Owner>
bool brokerTextEquals(const Object& object, size_t (Owner::*size)() const,
                      bool (Owner::*get)(char*, size_t) const, const std::string& text) {
    const size_t bytes = (object.*size)();
    const bool sameSize = bytes == text.size() + 1 || (bytes == 0 && text.empty());
    return sameSize && brokerText(object, size, get) == text;
}

inline std::string appIdOf(const tamsa::pellix::api5::EndPoint& endpoint) {
    using tamsa::pellix::api5::EndPoint;
    return brokerText(endpoint, &EndPoint::GetAppIdSize, &EndPoint::GetAppId);
}

inline std::string appVersionOf(const tamsa::pellix::api5::EndPoint& endpoint) {
    using tamsa::pellix::api5::EndPoint;
    return brokerText(endpoint, &EndPoint::GetAppVersionSize, &EndPoint::GetAppVersion);
}

inline std::string typeOf(const tamsa::pellix::api5::PellixMessage& message) {
    using tamsa::pellix::api5::PellixMessage;
    return brokerText(message, &PellixMessage::GetTypeSize, &PellixMessage::GetType);
}

inline std::string payloadOf(const tamsa::pellix::api5::SuiteMessage& message) {
    using tamsa::pellix::api5::SuiteMessage;
    return brokerText(message, &SuiteMessage::GetPayloadSize, &SuiteMessage::GetPayload);
}

}  // namespace pellix
