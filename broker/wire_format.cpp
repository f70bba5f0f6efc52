#include "wire_format.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace pellix::bus {

using tamsa::pellix::api5::EndPoint;
using tamsa::pellix::api5::PellixMessage;
using tamsa::pellix::api5::SuiteMessage;

namespace {

template <typename Size, typename Get>
std::string readText(Size size, Get get) {
    const size_t n = size();
    if (n <= 1) return {};
    std::string buffer(n, '\0');
    get(buffer.data(), n);
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

// Text without NUL and without bytes above 0x7F: valid UTF-8 as it stands.
bool isPlainAscii(const std::string& text) {
    bool plain = true;
    for (const char c : text) plain &= static_cast<uint8_t>(static_cast<uint8_t>(c) - 1) < 0x7F;
    return plain;
}

// sd-bus checks a text for UTF-8 byte by byte; plain ASCII goes in with one copy instead. Any
// other text takes the checked path, which refuses invalid UTF-8 and ends at a NUL.
int appendText(sd_bus_message* m, const std::string& text) {
    if (!isPlainAscii(text)) return sd_bus_message_append_basic(m, 's', text.c_str());
    char* space = nullptr;
    const int r = sd_bus_message_append_string_space(m, text.size(), &space);
    if (r >= 0 && !text.empty()) std::memcpy(space, text.data(), text.size());
    return r;
}

int appendEndPoint(sd_bus_message* m, const EndPoint& endpoint) {
    int r = sd_bus_message_open_container(m, 'r', "sss");
    if (r >= 0) r = appendText(m, appIdOf(endpoint));
    if (r >= 0) r = appendText(m, appVersionOf(endpoint));
    if (r >= 0) r = appendText(m, endpoint.GetAddress());
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// One text of the body; false at the end of the container or on anything not a text.
bool readBodyText(sd_bus_message* m, const char** text) {
    return sd_bus_message_read_basic(m, 's', text) > 0;
}

// Field by field rather than through a format string, which sd-bus parses again each time.
bool readEndPoint(sd_bus_message* m, EndPoint& endpoint) {
    const char* appId = nullptr;
    const char* version = nullptr;
    const char* address = nullptr;
    if (sd_bus_message_enter_container(m, 'r', "sss") <= 0) return false;
    if (!readBodyText(m, &appId) || !readBodyText(m, &version) || !readBodyText(m, &address))
        return false;
    if (sd_bus_message_exit_container(m) < 0) return false;
    endpoint = EndPoint(appId, version, address);
    return true;
}

}  // namespace

std::string typeOf(const PellixMessage& message) {
    return readText([&] { return message.GetTypeSize(); },
                    [&](char* b, size_t n) { message.GetType(b, n); });
}
std::string payloadOf(const SuiteMessage& message) {
    return readText([&] { return message.GetPayloadSize(); },
                    [&](char* b, size_t n) { message.GetPayload(b, n); });
}
std::string appIdOf(const EndPoint& endpoint) {
    return readText([&] { return endpoint.GetAppIdSize(); },
                    [&](char* b, size_t n) { endpoint.GetAppId(b, n); });
}
std::string appVersionOf(const EndPoint& endpoint) {
    return readText([&] { return endpoint.GetAppVersionSize(); },
                    [&](char* b, size_t n) { endpoint.GetAppVersion(b, n); });
}

int appendSuiteMessage(sd_bus_message* m, const SuiteMessage& message,
                       const std::string& headerAppId, const std::string& headerAppVersion) {
    int r = sd_bus_message_append_basic(m, 'u', &kWireFormat);
    if (r >= 0) r = appendText(m, typeOf(message));
    if (r >= 0) r = appendText(m, payloadOf(message));
    if (r >= 0) r = appendEndPoint(m, message.GetSource());
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sss)");
    if (r >= 0) {
        std::vector<EndPoint> destinations(message.GetDestinationCount());
        message.GetDestinations(destinations.data());
        for (const EndPoint& destination : destinations) {
            r = appendEndPoint(m, destination);
            if (r < 0) break;
        }
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = appendText(m, headerAppId);
    if (r >= 0) r = appendText(m, headerAppVersion);
    return r;
}

std::unique_ptr<SuiteMessage> readSuiteMessage(sd_bus_message* m, std::vector<EndPoint>* read) {
    if (sd_bus_message_has_signature(m, kWireSignature) <= 0) return nullptr;
    uint32_t format = 0;
    const char* type = nullptr;
    const char* payload = nullptr;
    if (sd_bus_message_read_basic(m, 'u', &format) <= 0 || format != kWireFormat) return nullptr;
    if (!readBodyText(m, &type) || !readBodyText(m, &payload)) return nullptr;
    auto message = std::make_unique<SuiteMessage>(type);
    message->SetPayload(payload);
    EndPoint source;
    if (!readEndPoint(m, source)) return nullptr;
    message->SetSource(source);
    if (sd_bus_message_enter_container(m, 'a', "(sss)") <= 0) return nullptr;
    std::vector<EndPoint> destinations;
    for (;;) {
        EndPoint destination;
        const int r = sd_bus_message_peek_type(m, nullptr, nullptr);
        if (r < 0) return nullptr;
        if (r == 0) break;
        if (!readEndPoint(m, destination)) return nullptr;
        destinations.push_back(std::move(destination));
    }
    if (sd_bus_message_exit_container(m) < 0) return nullptr;
    message->SetDestinations(destinations.data(), destinations.size());
    if (read != nullptr) read->swap(destinations);
    const char* headerAppId = nullptr;
    const char* headerAppVersion = nullptr;
    if (!readBodyText(m, &headerAppId) || !readBodyText(m, &headerAppVersion)) return nullptr;
    message->SetHeader(headerAppId, headerAppVersion);
    return message;
}

}  // namespace pellix::bus
