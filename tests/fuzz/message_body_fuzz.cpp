// Feeds arbitrary bodies to the reader of message signals. Aborts when the reader accepts a body
// that does not pack back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "broker_client/broker_text.h"
#include "wire_format.h"

namespace {

using tamsa::pellix::api5::EndPoint;

// Stands for the reader's own endpoint, so that bodies naming it take the shared copy.
const EndPoint kOwn("own", "1.0", "com.tamsa.Pellix5.Endpoint.Aown.V1_2e0.U1_2e1");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const auto message = pellix::bus::unpackSuiteMessage(
        bytes, size, [](std::string_view address) { return kOwn.GetAddress() == address ? &kOwn : nullptr; });
    if (!message) return 0;
    std::vector<EndPoint> destinations(message->GetDestinationCount());
    message->GetDestinations(destinations.data());

    using tamsa::pellix::api5::PellixMessage;
    const std::string headerAppId =
        pellix::brokerText(*message, &PellixMessage::GetAppIdSize, &PellixMessage::GetAppId);
    const std::string headerAppVersion =
        pellix::brokerText(*message, &PellixMessage::GetAppVersionSize, &PellixMessage::GetAppVersion);

    std::string packed;
    if (!pellix::bus::packSuiteMessage(*message, destinations, headerAppId, headerAppVersion, packed))
        std::abort();
    if (packed.size() != size || std::memcmp(packed.data(), bytes, size) != 0) std::abort();
    return 0;
}
