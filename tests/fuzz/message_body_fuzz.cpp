// Feeds arbitrary bodies to the reader of message signals: four bytes of destination count, then
// the packed texts. Aborts when the reader accepts a body that does not pack back to the same
// bytes, or one whose destination count or texts differ from what it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wire_format.h"

namespace {

using tamsa::pellix::api5::EndPoint;

// Stands for the reader's own endpoint, so that bodies naming it take the shared copy.
const EndPoint kOwn("own", "1.0", "com.tamsa.Pellix5.Endpoint.Aown.V1_2e0.U1_2e1");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(uint32_t)) return 0;
    uint32_t count = 0;
    std::memcpy(&count, data, sizeof count);
    const char* bytes = reinterpret_cast<const char*>(data) + sizeof count;
    const size_t length = size - sizeof count;

    std::vector<EndPoint> destinations;
    const auto message = pellix::bus::unpackSuiteMessage(
        count, bytes, length, &destinations,
        [](const char* address) { return kOwn.GetAddress() == address ? &kOwn : nullptr; });
    if (!message) return 0;
    if (destinations.size() != count || message->GetDestinationCount() != count) std::abort();

    std::string headerAppId(message->GetAppIdSize(), '\0');
    message->GetAppId(headerAppId.data(), headerAppId.size());
    headerAppId.resize(headerAppId.size() - 1);
    std::string headerAppVersion(message->GetAppVersionSize(), '\0');
    message->GetAppVersion(headerAppVersion.data(), headerAppVersion.size());
    headerAppVersion.resize(headerAppVersion.size() - 1);

    std::string packed;
    if (!pellix::bus::packSuiteMessage(*message, destinations, headerAppId, headerAppVersion, packed))
        std::abort();
    if (packed.size() != length || std::memcmp(packed.data(), bytes, length) != 0) std::abort();
    return 0;
}
