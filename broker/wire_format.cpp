#include "wire_format.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "message_texts.h"
#include "util/utf8_decode.h"

namespace pellix::bus {

using tamsa::pellix::api5::EndPoint;
using tamsa::pellix::api5::PellixMessage;
using tamsa::pellix::api5::SuiteMessage;

namespace {

// Appends a text with its NUL; a text ends at its first NUL, as a reader of it sees it.
void packText(std::string& packed, const std::string& text) {
    packed.append(text.c_str(), std::strlen(text.c_str()) + 1);
}

void packEndPoint(std::string& packed, const EndPoint& endpoint) {
    packText(packed, MessageTexts::appId(endpoint));
    packText(packed, MessageTexts::appVersion(endpoint));
    packText(packed, endpoint.GetAddress());
}

constexpr size_t kPrefixBytes = 8;  // format and destination count

void putWord(std::string& packed, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) packed.push_back(static_cast<char>((value >> shift) & 0xFF));
}

uint32_t wordAt(const char* bytes) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[i]);
    return value;
}

// The packed texts one after the other. Each comes with its length and is followed by its
// NUL; a null data() once they run out.
class TextReader {
public:
    TextReader(const char* bytes, size_t size) : next_(bytes), end_(bytes + size) {}
    std::string_view take() {
        if (next_ == end_) return {};
        const auto* nul = static_cast<const char*>(std::memchr(next_, 0, size_t(end_ - next_)));
        if (nul == nullptr) return {};
        const std::string_view text(next_, size_t(nul - next_));
        next_ = nul + 1;
        return text;
    }
    bool atEnd() const { return next_ == end_; }

private:
    const char* next_;
    const char* end_;
};

bool sameEndPoint(const EndPoint& endpoint, std::string_view appId, std::string_view version,
                  std::string_view address) {
    return endpoint.GetAddress() == address && MessageTexts::appId(endpoint) == appId &&
           MessageTexts::appVersion(endpoint) == version;
}

bool takeEndPoint(TextReader& in, const KnownEndPoints& known, EndPoint& endpoint) {
    const std::string_view appId = in.take();
    const std::string_view version = in.take();
    const std::string_view address = in.take();
    if (address.data() == nullptr) return false;
    const EndPoint* same = known ? known(address) : nullptr;
    if (same != nullptr && sameEndPoint(*same, appId, version, address))
        endpoint = *same;
    else
        endpoint = EndPoint(std::string(appId), std::string(version), std::string(address));
    return true;
}

}  // namespace

std::string typeOf(const PellixMessage& message) { return MessageTexts::type(message); }
std::string payloadOf(const SuiteMessage& message) { return MessageTexts::payload(message); }
std::string appIdOf(const EndPoint& endpoint) { return MessageTexts::appId(endpoint); }
std::string appVersionOf(const EndPoint& endpoint) { return MessageTexts::appVersion(endpoint); }

bool isUtf8(const char* bytes, size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned char* const end = p + size;
    while (p < end) {
        if (end - p >= 8) {  // eight ASCII bytes at a time
            uint64_t word = 0;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080u) == 0) {
                p += 8;
                continue;
            }
        }
        const pellix::utf::Utf8Sequence sequence = pellix::utf::decodeUtf8(p, end);
        if (!sequence.valid) return false;
        p += sequence.length;
    }
    return true;
}

bool packSuiteMessage(const SuiteMessage& message, const std::vector<EndPoint>& destinations,
                      const std::string& headerAppId, const std::string& headerAppVersion,
                      std::string& packed) {
    packed.clear();
    const std::string& type = MessageTexts::type(message);
    const std::string& payload = MessageTexts::payload(message);
    packed.reserve(kPrefixBytes + type.size() + payload.size() + 128 * (destinations.size() + 2));
    putWord(packed, kWireFormat);
    putWord(packed, uint32_t(destinations.size()));
    packText(packed, type);
    packText(packed, payload);
    packEndPoint(packed, MessageTexts::source(message));
    for (const EndPoint& destination : destinations) packEndPoint(packed, destination);
    packText(packed, headerAppId);
    packText(packed, headerAppVersion);
    return isUtf8(packed.data() + kPrefixBytes, packed.size() - kPrefixBytes);
}

std::unique_ptr<SuiteMessage> unpackSuiteMessage(const char* bytes, size_t size, const KnownEndPoints& known) {
    if (bytes == nullptr || size < kPrefixBytes || wordAt(bytes) != kWireFormat) return nullptr;
    const uint32_t count = wordAt(bytes + 4);
    const char* const texts = bytes + kPrefixBytes;
    const size_t textBytes = size - kPrefixBytes;
    // Each destination takes three texts of one byte at least.
    if (count > kMaxDestinations || count > textBytes / 3 || !isUtf8(texts, textBytes)) return nullptr;
    TextReader in(texts, textBytes);
    const std::string_view type = in.take();
    const std::string_view payload = in.take();
    EndPoint source;
    if (payload.data() == nullptr || !takeEndPoint(in, known, source)) return nullptr;
    std::vector<EndPoint> destinations(count);
    for (EndPoint& destination : destinations)
        if (!takeEndPoint(in, known, destination)) return nullptr;
    const std::string_view headerAppId = in.take();
    const std::string_view headerAppVersion = in.take();
    if (headerAppVersion.data() == nullptr || !in.atEnd()) return nullptr;

    auto message = std::make_unique<SuiteMessage>(type.data());  // followed by its NUL
    MessageTexts::payload(*message).assign(payload);
    message->SetSource(source);
    MessageTexts::destinations(*message) = std::move(destinations);
    message->SetHeader(std::string(headerAppId), std::string(headerAppVersion));
    return message;
}

int appendSuiteMessage(sd_bus_message* m, const SuiteMessage& message,
                       const std::vector<EndPoint>& destinations, const std::string& headerAppId,
                       const std::string& headerAppVersion) {
    std::string packed;
    if (!packSuiteMessage(message, destinations, headerAppId, headerAppVersion, packed)) return -EINVAL;
    return sd_bus_message_append_array(m, 'y', packed.data(), packed.size());
}

std::unique_ptr<SuiteMessage> readSuiteMessage(sd_bus_message* m, const KnownEndPoints& known) {
    if (sd_bus_message_has_signature(m, kWireSignature) <= 0) return nullptr;
    const void* bytes = nullptr;
    size_t size = 0;
    if (sd_bus_message_read_array(m, 'y', &bytes, &size) < 0) return nullptr;
    return unpackSuiteMessage(static_cast<const char*>(bytes), size, known);
}

}  // namespace pellix::bus
