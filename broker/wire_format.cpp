/*
 * Turns a suite message into one packed byte array and back. The body is a format word, a
 * destination count, then NUL-terminated texts: type, payload, source, destinations and the
 * sender's header id and version. Sending measures the body with packedSize and fills exactly that
 * room with packInto; receiving finds the array with bodyOf and takes it apart in
 * unpackSuiteMessage, which refuses a malformed body whole. HeldBody lets a signal handler and a
 * later reader on the same thread share one reading of the array.
 */
#include "wire_format.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pellix_broker/message_texts.h"
#include "util/utf8_decode.h"

namespace pellix::bus {

using tamsa::pellix::api5::EndPoint;
using tamsa::pellix::api5::PellixMessage;
using tamsa::pellix::api5::SuiteMessage;

namespace {

constexpr size_t kPrefixBytes = 8;  // format and destination count

// Lowest byte first, put together byte by byte, so neither the host's byte order nor the alignment
// matters: 02 01 00 00 gives 258. The cast to uint8_t keeps a byte above 127 from spreading its
// sign over the higher bits. BodyWriter::word is the counterpart.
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
    // An empty text has a non-null data() and a missing one a null data(). After a failure next_
    // does not move, so later calls fail too, and a caller that takes several texts need only
    // check the last.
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

// Checking the address is enough, because it is the last of the three taken.
bool takeEndPoint(TextReader& in, const KnownEndPoints& known, EndPoint& endpoint) {
    const std::string_view appId = in.take();
    const std::string_view version = in.take();
    const std::string_view address = in.take();
    if (address.data() == nullptr) return false;
    // An endpoint already known is copied as a pointer to shared texts instead of building three
    // strings. The address alone does not decide: the app id and version must match as well, or
    // the body's own texts are used.
    const EndPoint* same = known ? known(address) : nullptr;
    if (same != nullptr && sameEndPoint(*same, appId, version, address))
        endpoint = *same;
    else
        endpoint = EndPoint(std::string(appId), std::string(version), std::string(address));
    return true;
}

}  // namespace

std::string typeOf(const PellixMessage& message) { return MessageTexts::type(message); }
std::string payloadOf(const SuiteMessage& message) { return std::string(MessageTexts::payload(message)); }
std::string appIdOf(const EndPoint& endpoint) { return MessageTexts::appId(endpoint); }
std::string appVersionOf(const EndPoint& endpoint) { return MessageTexts::appVersion(endpoint); }

// A NUL is ASCII and passes, so a run of packed texts can be checked in one call with the
// separators in it.
bool isUtf8(const char* bytes, size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned char* const end = p + size;
    while (p < end) {
#if defined(__SSE2__)
        if (end - p >= 16) {  // sixteen ASCII bytes at a time, up to the first that is not
            const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
            if (high == 0) {
                p += 16;
                continue;
            }
            // Bit i of the mask stands for byte i, so the lowest set bit is the first non-ASCII
            // byte: with bytes 0 to 4 ASCII and byte 5 not, p moves on by 5. The mask is not 0
            // here, which __builtin_ctz requires.
            p += __builtin_ctz(unsigned(high));
        }
#endif
        // Serves the last bytes, too few for a step of sixteen, and builds without SSE2. After the
        // skip above, p stands on a non-ASCII byte, so this test fails and the decoder takes over.
        if (end - p >= 8) {  // eight ASCII bytes at a time
            uint64_t word = 0;
            // memcpy because p may have any alignment.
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

namespace {

// A text's bytes up to its first NUL, and the NUL: what a reader of it sees.
size_t textBytes(const std::string& text) { return std::strlen(text.c_str()) + 1; }

// Must count the same three texts that BodyWriter::endPoint writes.
size_t endPointBytes(const EndPoint& endpoint) {
    return textBytes(MessageTexts::appId(endpoint)) + textBytes(MessageTexts::appVersion(endpoint)) +
           textBytes(endpoint.GetAddress());
}

// Writes the packed body into `out`, which has room for packedSize() bytes.
class BodyWriter {
public:
    explicit BodyWriter(char* out) : next_(out) {}
    void word(uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) *next_++ = static_cast<char>((value >> shift) & 0xFF);
    }
    // Stops at the first NUL, so a text with one inside cannot shift the fields behind it: 'a',
    // 'b', NUL, 'c' is written as "ab" and its NUL, three bytes.
    void text(const std::string& text) {
        const size_t n = textBytes(text);
        std::memcpy(next_, text.c_str(), n);
        next_ += n;
    }
    // The payload, lent or held, and its NUL; where it starts.
    const char* payload(const SuiteMessage& message) {
        const char* const start = next_;
        MessageTexts::writePayload(message, next_);
        next_ += MessageTexts::payloadBytes(message);
        *next_++ = '\0';
        return start;
    }
    void endPoint(const EndPoint& endpoint) {
        text(MessageTexts::appId(endpoint));
        text(MessageTexts::appVersion(endpoint));
        text(endpoint.GetAddress());
    }

private:
    char* next_;
};

}  // namespace

// Must agree byte for byte with what packInto writes, which checks no bounds of its own. Type "T",
// payload "hi", source "a", "1", ":1.5", no destinations and header "a", "1" give 8 + 2 + 3 + 9 +
// 2 + 2 = 26.
size_t packedSize(const SuiteMessage& message, const std::vector<EndPoint>& destinations,
                  const std::string& headerAppId, const std::string& headerAppVersion) {
    size_t size = kPrefixBytes + textBytes(MessageTexts::type(message)) + MessageTexts::payloadBytes(message) + 1 +
                  endPointBytes(MessageTexts::source(message)) + textBytes(headerAppId) + textBytes(headerAppVersion);
    for (const EndPoint& destination : destinations) size += endPointBytes(destination);
    return size;
}

// `size` must be the packedSize() of these same arguments: it does not limit the writing, only
// marks where the UTF-8 check ends. The order of the fields is the one unpackSuiteMessage reads.
// On false the bytes have been written all the same, and the caller must not use them.
bool packInto(char* out, size_t size, const SuiteMessage& message, const std::vector<EndPoint>& destinations,
              const std::string& headerAppId, const std::string& headerAppVersion) {
    BodyWriter writer(out);
    writer.word(kWireFormat);
    writer.word(uint32_t(destinations.size()));
    writer.text(MessageTexts::type(message));
    const char* const payload = writer.payload(message);
    writer.endPoint(MessageTexts::source(message));
    for (const EndPoint& destination : destinations) writer.endPoint(destination);
    writer.text(headerAppId);
    writer.text(headerAppVersion);
    if (MessageTexts::lentPayload(message) == nullptr) return isUtf8(out + kPrefixBytes, size - kPrefixBytes);
    // A lent payload is written as UTF-8 by its lender: only the texts around it are checked.
    const char* const after = payload + MessageTexts::payloadBytes(message);
    // The first range runs from the type up to the payload, the second from the payload's NUL to
    // the end of the body.
    return isUtf8(out + kPrefixBytes, size_t(payload - out) - kPrefixBytes) &&
           isUtf8(after, size_t(out + size - after));
}

// `packed` is overwritten even when the answer is false. A string used again keeps its capacity,
// which can save an allocation.
bool packSuiteMessage(const SuiteMessage& message, const std::vector<EndPoint>& destinations,
                      const std::string& headerAppId, const std::string& headerAppVersion,
                      std::string& packed) {
    packed.resize(packedSize(message, destinations, headerAppId, headerAppVersion));
    return packInto(packed.data(), packed.size(), message, destinations, headerAppId, headerAppVersion);
}

// Null for a body that does not hold exactly the expected fields. A message passed in `into` is
// given up either way: it comes back filled, or is destroyed on failure.
std::unique_ptr<SuiteMessage> unpackSuiteMessage(const char* bytes, size_t size, const KnownEndPoints& known,
                                                 std::shared_ptr<const void> keeper,
                                                 std::unique_ptr<SuiteMessage> into) {
    // The length is tested before wordAt reads, so a body shorter than the two words is never read
    // past its end.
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
    // A null payload also covers a missing type, since the reader stays at the failure.
    if (payload.data() == nullptr || !takeEndPoint(in, known, source)) return nullptr;
    // Read straight into the message's own list, which a message given keeps the room of.
    std::unique_ptr<SuiteMessage> message = into ? std::move(into) : std::make_unique<SuiteMessage>("");
    std::vector<EndPoint>& destinations = MessageTexts::destinations(*message);
    // The count was bounded above before any room is made for it: 30 bytes of texts allow at most
    // 10 destinations, so a body that claims 11 is refused without allocating.
    destinations.resize(count);
    for (EndPoint& destination : destinations)
        if (!takeEndPoint(in, known, destination)) return nullptr;
    const std::string_view headerAppId = in.take();
    const std::string_view headerAppVersion = in.take();
    // The last text stands for those before it. Bytes left over are refused too, so the final NUL
    // must be the last byte of the body.
    if (headerAppVersion.data() == nullptr || !in.atEnd()) return nullptr;

    MessageTexts::type(*message).assign(type.data());  // followed by its NUL: up to the first
    // A kept payload is only a view into `bytes`, so the keeper must hold that memory; without a
    // keeper the payload is copied and the message stands on its own.
    if (keeper) MessageTexts::keepPayload(*message, std::move(keeper), payload);
    else MessageTexts::copyPayload(*message, payload);
    message->SetSource(source);
    message->SetHeader(std::string(headerAppId), std::string(headerAppVersion));
    return message;
}

// Measures the body first; a caller that already knows the size uses the other overload and saves
// the second count.
int appendSuiteMessage(sd_bus_message* m, const SuiteMessage& message,
                       const std::vector<EndPoint>& destinations, const std::string& headerAppId,
                       const std::string& headerAppVersion) {
    return appendSuiteMessage(m, message, destinations, headerAppId, headerAppVersion,
                              packedSize(message, destinations, headerAppId, headerAppVersion));
}

int appendSuiteMessage(sd_bus_message* m, const SuiteMessage& message,
                       const std::vector<EndPoint>& destinations, const std::string& headerAppId,
                       const std::string& headerAppVersion, size_t size) {
    // Packed straight into the signal's own buffer.
    void* space = nullptr;
    // sd-bus adds the array and hands back its room inside the message, to be filled before
    // anything else is appended. When the UTF-8 check then fails, the array is already in `m`, so
    // the caller must drop that message.
    if (const int r = sd_bus_message_append_array_space(m, 'y', size, &space); r < 0) return r;
    return packInto(static_cast<char*>(space), size, message, destinations, headerAppId, headerAppVersion)
               ? 0
               : -EINVAL;
}

namespace {

// The body that the signal handler has already read, for the reader of the same message.
struct ReadBody {
    sd_bus_message* message = nullptr;
    const char* bytes = nullptr;
    size_t size = 0;
};
// One for each thread, so no lock is needed. It holds no reference to the message, so it may be
// set only while someone else keeps the message alive.
thread_local ReadBody lastRead;

}  // namespace

bool bodyOf(sd_bus_message* m, const char** bytes, size_t* size) {
    if (m == lastRead.message) {
        *bytes = lastRead.bytes;
        *size = lastRead.size;
        return true;
    }
    // sd-bus answers above 0 only for a match, so this refuses a different signature and an error
    // alike.
    if (sd_bus_message_has_signature(m, kWireSignature) <= 0) return false;
    // Read from the start whoever read it before: the array is the whole body.
    if (sd_bus_message_rewind(m, 1) < 0) return false;
    const void* data = nullptr;
    // The pointer leads into the message itself and is good only as long as `m` lives.
    if (sd_bus_message_read_array(m, 'y', &data, size) < 0) return false;
    *bytes = static_cast<const char*>(data);
    return true;
}

// While this object lives, bodyOf for the same message on this thread answers from lastRead. The
// message must outlive it.
HeldBody::HeldBody(sd_bus_message* m) {
    valid_ = bodyOf(m, &bytes_, &size_);
    if (valid_) lastRead = {m, bytes_, size_};
}

HeldBody::~HeldBody() {
    // Forgotten at the end of the scope, because a later message could be allocated at the same
    // address and be taken for this one. If two are nested, the inner one clears the entry and
    // bodyOf simply reads the array again.
    if (valid_) lastRead = {};
}

std::unique_ptr<SuiteMessage> readSuiteMessage(sd_bus_message* m, const KnownEndPoints& known, bool keep,
                                               std::unique_ptr<SuiteMessage> into) {
    const char* bytes = nullptr;
    size_t size = 0;
    if (!bodyOf(m, &bytes, &size)) return nullptr;
    // Without a keeper the payload is copied, so the result may outlive `m`.
    if (!keep) return unpackSuiteMessage(bytes, size, known, nullptr, std::move(into));
    // Takes a reference of its own on the bus message and gives it back when the last holder of
    // the keeper goes, so the payload can be read in place after the caller has let go of `m`.
    std::shared_ptr<const void> keeper(sd_bus_message_ref(m), [](const void* kept) {
        sd_bus_message_unref(static_cast<sd_bus_message*>(const_cast<void*>(kept)));
    });
    return unpackSuiteMessage(bytes, size, known, std::move(keeper), std::move(into));
}

}  // namespace pellix::bus
