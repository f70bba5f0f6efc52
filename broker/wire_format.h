// The body of a message signal: one byte array. It starts with the format and the number of
// destinations, each four bytes, least significant first; the texts follow, each ending in
// NUL: type, payload, the source's app id, version and address, each destination's three, and
// the sender's header app id and version. One array rather than a D-Bus field per text: sd-bus
// and the daemon check and copy each field of a body one by one, which cost more than all the
// rest of a message's way. Every text is UTF-8. Anything else on the interface is not ours and
// is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pellix_broker/pellix_message5.h"

struct sd_bus_message;

namespace pellix::bus {

inline constexpr uint32_t kWireFormat = 2;
inline constexpr const char* kWireSignature = "ay";
// Larger payloads are refused with an ErrorMessage, never cut: a bus message is limited in size
// and a cut payload would reach the peer as a different message.
inline constexpr size_t kMaxPayloadBytes = 4u << 20;
// At most this many destinations in one body. A suite has a few dozen applications; without a
// limit a body of a few megabytes could name a million, and every one of them is copied and
// traced by each receiver. A body that names more is malformed: the reader refuses it and Send
// reports it as "TooManyDestinations".
inline constexpr size_t kMaxDestinations = 1024;
// A body holds the payload and the short texts around it: the type, the source, the
// destinations and the header. A receiver refuses a larger body before it reads any of it, and
// a sender never makes one.
inline constexpr size_t kMaxBodyBytes = kMaxPayloadBytes + (1u << 20);

// Appends the body, with the message's destinations as the caller read them, packed straight
// into the signal; a negative errno when the bus refuses it, -EINVAL for a text that is not
// UTF-8.
int appendSuiteMessage(sd_bus_message* signal, const tamsa::pellix::api5::SuiteMessage& message,
                       const std::vector<tamsa::pellix::api5::EndPoint>& destinations,
                       const std::string& headerAppId, const std::string& headerAppVersion);
// The same, for a caller that has counted the body already: `packedBytes` is its packedSize().
int appendSuiteMessage(sd_bus_message* signal, const tamsa::pellix::api5::SuiteMessage& message,
                       const std::vector<tamsa::pellix::api5::EndPoint>& destinations,
                       const std::string& headerAppId, const std::string& headerAppVersion, size_t packedBytes);
// The endpoint of a bus name that the reader already knows, or null.
using KnownEndPoints = std::function<const tamsa::pellix::api5::EndPoint*(std::string_view address)>;

// Null for a body that does not follow the format, one with more than kMaxDestinations
// destinations included. An endpoint of the body that `known` has
// with the same texts is taken from there: a copy that shares its texts costs less than new
// ones. With `keep` the payload is not copied: the message reads it in place and holds a
// reference to `signal` until it is destroyed, which sd-bus then requires to happen where the
// connection may be used (under the lock that serialises it).
// A message given as `into`, empty (MessageTexts::empty), is filled and handed back instead of
// a new one; it is gone when the body does not follow the format.
std::unique_ptr<tamsa::pellix::api5::SuiteMessage> readSuiteMessage(
    sd_bus_message* signal, const KnownEndPoints& known = nullptr, bool keep = false,
    std::unique_ptr<tamsa::pellix::api5::SuiteMessage> into = nullptr);

// The size of the packed body, counted without packing it.
size_t packedSize(const tamsa::pellix::api5::SuiteMessage& message,
                  const std::vector<tamsa::pellix::api5::EndPoint>& destinations,
                  const std::string& headerAppId, const std::string& headerAppVersion);
// The packed body in `packed`; false when one of its texts is not UTF-8.
bool packSuiteMessage(const tamsa::pellix::api5::SuiteMessage& message,
                      const std::vector<tamsa::pellix::api5::EndPoint>& destinations,
                      const std::string& headerAppId, const std::string& headerAppVersion,
                      std::string& packed);
// The message packed in `bytes`, as readSuiteMessage reads it; null when they do not follow the
// format. With a `keeper`, which holds the bytes, the payload is read where it lies. `into` as
// for readSuiteMessage.
std::unique_ptr<tamsa::pellix::api5::SuiteMessage> unpackSuiteMessage(
    const char* bytes, size_t size, const KnownEndPoints& known = nullptr, std::shared_ptr<const void> keeper = nullptr,
    std::unique_ptr<tamsa::pellix::api5::SuiteMessage> into = nullptr);

// The message signal's body as sd-bus holds it, without a copy; false for a body that is not
// one byte array. The bytes live as long as `signal`.
bool bodyOf(sd_bus_message* signal, const char** bytes, size_t* size);

// A signal's body read once for the scope of a handler: bodyOf and readSuiteMessage of the same
// signal on this thread then take it from here instead of reading it again (sd-bus checks each
// read at some length).
class HeldBody {
public:
    explicit HeldBody(sd_bus_message* signal);
    ~HeldBody();
    HeldBody(const HeldBody&) = delete;
    HeldBody& operator=(const HeldBody&) = delete;
    bool valid() const { return valid_; }
    const char* bytes() const { return bytes_; }
    size_t size() const { return size_; }

private:
    bool valid_ = false;
    const char* bytes_ = nullptr;
    size_t size_ = 0;
};

// Whether bytes are UTF-8 as D-Bus takes it: no overlong forms, no surrogates, nothing above
// U+10FFFF. A NUL counts as text.
bool isUtf8(const char* bytes, size_t size);

// The texts of a message, read through its Size/Get pairs.
std::string typeOf(const tamsa::pellix::api5::PellixMessage& message);
std::string payloadOf(const tamsa::pellix::api5::SuiteMessage& message);
std::string appIdOf(const tamsa::pellix::api5::EndPoint& endpoint);
std::string appVersionOf(const tamsa::pellix::api5::EndPoint& endpoint);

}  // namespace pellix::bus
