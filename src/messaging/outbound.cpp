#include "messaging/outbound.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host_log/host_text.h"
#include "host_log/log.h"
#include "messaging/message_trace.h"
#include "util/per_thread.h"
#include "util/string_utils.h"
#include "util/utf_codec.h"

namespace pellix {
namespace {

constexpr const char* kShuttingDownType = "pellix.SuiteMessage.ShuttingDown";
constexpr const char* kBroadcastModeType = "pellix.SuiteMessage.SetPellixBroadcastMode";
constexpr const char16_t* kForwardMarker = u"ForwardMessageToService+";
constexpr const char* kServiceAppId = "OSKR";
constexpr const char* kSuppressedAppId = "Tolvane_CoreExt";

// The host's text up to its NUL; a null text reads as "".
std::u16string_view textOf(const PellixChar* text) {
    return text != nullptr ? std::u16string_view(ownText(text), utf::length(ownText(text))) : std::u16string_view(u"");
}

// "broadcast" in any mix of ASCII case. A byte above 0x7F never widens to an ASCII letter, so
// the bytes can be compared as they stand.
bool isBroadcastTarget(const std::string& appId) {
    constexpr std::string_view kBroadcast = "broadcast";
    if (appId.size() != kBroadcast.size()) return false;
    for (size_t i = 0; i < appId.size(); ++i) {
        const char c = appId[i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != kBroadcast[i]) return false;
    }
    return true;
}

// UTF-16 without NUL equal to an ASCII text: what comparing its UTF-8 form would answer, since
// only ASCII units become ASCII bytes.
bool equalsAscii(std::u16string_view text, std::string_view ascii) {
    if (text.size() != ascii.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != char16_t(static_cast<unsigned char>(ascii[i]))) return false;
    }
    return true;
}

// Where the first unit of `text` that is a surrogate (0xD800 to 0xDFFF) sits, or npos. Four units
// at a time: a unit is one when its top five bits read 11011, so that word XOR 0xD800 masked to
// those bits has a zero lane, which the borrow of "lane - 1" shows.
size_t firstSurrogate(std::u16string_view text) {
    constexpr uint64_t kTopBits = 0xF800F800F800F800u;
    constexpr uint64_t kSurrogates = 0xD800D800D800D800u;
    constexpr uint64_t kOnes = 0x0001000100010001u;
    constexpr uint64_t kLaneTops = 0x8000800080008000u;
    size_t i = 0;
#if defined(__SSE2__)
    // Eight units a step where SSE2 is there.
    const __m128i top = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
    for (; i + 8 <= text.size(); i += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(block, top), surrogate)) != 0) break;
    }
#endif
    for (; i + 4 <= text.size(); i += 4) {
        uint64_t word = 0;
        std::memcpy(&word, text.data() + i, sizeof word);
        const uint64_t lanes = (word & kTopBits) ^ kSurrogates;
        if (((lanes - kOnes) & ~lanes & kLaneTops) != 0) break;
    }
    for (; i < text.size(); ++i)
        if ((text[i] & 0xF800) == 0xD800) return i;
    return std::u16string_view::npos;
}

bool isSurrogate(char16_t unit) { return (unit & 0xF800) == 0xD800; }
bool isPairAt(std::u16string_view text, size_t i) {
    return (text[i] & 0xFC00) == 0xD800 && i + 1 < text.size() && (text[i + 1] & 0xFC00) == 0xDC00;
}

// The text the message carries, read back as UTF-16: `text` itself unless it holds a lone
// surrogate, the one thing the round trip through UTF-8 changes (it becomes U+FFFD); then a
// copy with each one replaced, kept in `readBack`. `text` ends where a NUL follows it.
const char16_t* carriedText(std::u16string_view text, std::u16string& readBack) {
    size_t i = firstSurrogate(text);
    for (; i < text.size(); ++i) {
        if (isPairAt(text, i)) ++i;
        else if (isSurrogate(text[i])) break;
    }
    if (i >= text.size()) return text.data();
    readBack.assign(text);
    for (; i < readBack.size(); ++i) {
        if (isPairAt(readBack, i)) ++i;
        else if (isSurrogate(readBack[i])) readBack[i] = u'\uFFFD';
    }
    return readBack.c_str();
}

// The UTF-8 type of a send, in a buffer that the thread's sends pass on to each other with its
// room; a send made while another is under way on the thread finds it taken and starts empty.
class TypeBuffer {
public:
    explicit TypeBuffer(std::string& text) : text_(text) { text_.swap(kept()); }
    ~TypeBuffer() {
        if (text_.capacity() <= kKeptBytes) text_.swap(kept());
    }
    TypeBuffer(const TypeBuffer&) = delete;
    TypeBuffer& operator=(const TypeBuffer&) = delete;

private:
    static constexpr size_t kKeptBytes = 256;
    static std::string& kept() {
        return perThread<struct TypeTextTag, std::string>();
    }
    std::string& text_;
};

bool isAppTarget(const std::string& appId) {
    return !appId.empty() && appId != kSuppressedAppId && !isBroadcastTarget(appId);
}

}  // namespace

int Outbound::send(const HostMessage& message) {
    if (!flags_.hasDispatcher) return 1;

    // Views of the host's texts, which stay as they are: forwarding only narrows `type`.
    std::u16string_view type = textOf(message.type);
    if (applySystemCommand(type)) return 0;

    // Copies: forwarding rewrites them, and the host's record stays as it was.
    std::string appId = message.appId != nullptr ? message.appId : "";
    std::string appVersion = message.appVersion != nullptr ? message.appVersion : "";
    broker::OutboundMessage outbound;
    const TypeBuffer typeBuffer(outbound.type);
    if (type.find(kForwardMarker) != std::u16string_view::npos) {
        // The service receives it in the name of the application that the host named.
        std::vector<broker::EndPoint> named = resolveEndPoints(appId, appVersion);
        if (!named.empty()) outbound.source = std::move(named.front());
        type.remove_prefix(type.find(u'+') + 1);
        appId = kServiceAppId;
        appVersion.clear();
    } else {
        outbound.source = client_.ownEndPoint();
    }

    StringUtils::AssignUtf8(type, outbound.type);
    const std::u16string_view payload = textOf(message.payload);
    if (!addressMessage(payload, appId, appVersion, outbound)) return 0;

    // Waiting for room takes no lock: meanwhile the delivery, which needs the session lock,
    // keeps draining what arrives.
    client_.awaitSendRoom(outbound);
    {
        std::lock_guard<platform::RecursiveLock> guard(lock_);
        // close() may have given the dispatcher up since the lookups.
        if (!flags_.hasDispatcher) return 1;
        client_.send(outbound);
    }
    logLine(kTrace, kSessionCategory, u"SuiteMessage sent:");
    if (processLogCallback().load(std::memory_order_acquire) != nullptr) trace(outbound, type, payload);
    return 0;
}

void Outbound::trace(const broker::OutboundMessage& message, std::u16string_view type,
                     std::u16string_view payload) {
    std::u16string typeReadBack;
    std::u16string payloadReadBack;
    traceSuiteMessage(
        message.source.appId(), message.destinations.size(),
        [&](size_t i) -> const std::string& { return message.destinations[i].appId(); },
        carriedText(type, typeReadBack), carriedText(payload, payloadReadBack));
}

bool Outbound::applySystemCommand(std::u16string_view type) {
    if (equalsAscii(type, kShuttingDownType)) {
        flags_.shuttingDown = true;
        return true;
    }
    if (equalsAscii(type, kBroadcastModeType)) {
        flags_.broadcastMode = true;
        return true;
    }
    return false;
}

bool Outbound::addressMessage(std::u16string_view payload, const std::string& appId,
                              const std::string& appVersion, broker::OutboundMessage& message) {
    // Only counted here: the client converts it once, where the library takes it.
    message.payload = payload;
    message.payloadBytes = utf::utf8Length(payload);
    if (!isAppTarget(appId)) return isBroadcastTarget(appId);
    if (flags_.broadcastMode) return true;

    message.destinations = resolveEndPoints(appId, appVersion);
    if (message.destinations.empty()) {
        logLine(kInfo, kSessionCategory, u"Could not get %s endpoint, broadcasting!",
                StringUtils::AsNative(appId).c_str());
    }
    return true;
}

std::vector<broker::EndPoint> Outbound::resolveEndPoints(const std::string& appId,
                                                         const std::string& appVersion) {
    // A second look without a refresh: the dispatcher keeps its list current, and a refresh
    // is not worth its wait on the send path.
    std::vector<broker::EndPoint> found = client_.endPointsOf(appId, appVersion);
    if (found.empty()) found = client_.endPointsOf(appId, appVersion);
    return found;
}

}  // namespace pellix
