// Sending: host messages become suite messages, addressed by the dispatcher's endpoint list.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string_view>

#include "host/host_text.h"
#include "host/log.h"
#include "messaging/broker_text.h"
#include "messaging/message_trace.h"
#include "session/pellix_interface.h"
#include "util/string_utils.h"

namespace pellix {
namespace {

constexpr const char* kShuttingDownType = "pellix.SuiteMessage.ShuttingDown";
constexpr const char* kBroadcastModeType = "pellix.SuiteMessage.SetPellixBroadcastMode";
constexpr const char16_t* kForwardMarker = u"ForwardMessageToService+";
constexpr const char* kServiceAppId = "OSKR";
constexpr const char* kSuppressedAppId = "Tolvane_CoreExt";

// The host's text up to its NUL; a null text reads as "".
std::u16string_view textOf(const PellixChar* text) {
    return text != nullptr ? std::u16string_view(ownText(text)) : std::u16string_view(u"");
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

// Whether a unit of `text` is a surrogate (0xD800 to 0xDFFF). Four units at a time: a unit is one
// when its top five bits read 11011, so that word XOR 0xD800 masked to those bits has a zero
// lane, which the borrow of "lane - 1" shows.
bool hasSurrogate(std::u16string_view text) {
    constexpr uint64_t kTopBits = 0xF800F800F800F800u;
    constexpr uint64_t kSurrogates = 0xD800D800D800D800u;
    constexpr uint64_t kOnes = 0x0001000100010001u;
    constexpr uint64_t kLaneTops = 0x8000800080008000u;
    size_t i = 0;
    for (; i + 4 <= text.size(); i += 4) {
        uint64_t word = 0;
        std::memcpy(&word, text.data() + i, sizeof word);
        const uint64_t lanes = (word & kTopBits) ^ kSurrogates;
        if (((lanes - kOnes) & ~lanes & kLaneTops) != 0) return true;
    }
    for (; i < text.size(); ++i)
        if ((text[i] & 0xF800) == 0xD800) return true;
    return false;
}

// The text the message carries, read back as UTF-16: `text` itself unless it holds a surrogate
// unit, the one thing the round trip through UTF-8 can change (a lone one becomes U+FFFD); then
// the text read back, kept in `readBack`. `text` ends where a NUL follows it.
template <typename Utf8>
const char16_t* carriedText(std::u16string_view text, Utf8 carried, std::u16string& readBack) {
    if (!hasSurrogate(text)) return text.data();
    readBack = StringUtils::AsNative(carried());
    return readBack.c_str();
}

// An app id as UTF-16 for a trace line. App ids are short ASCII: those widen into a buffer of
// their own, without a heap allocation on every message; anything else takes the general
// conversion.
class TraceText {
public:
    explicit TraceText(const std::string& utf8) {
        const bool ascii = std::all_of(utf8.begin(), utf8.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii && utf8.size() < std::size(short_)) {
            std::copy(utf8.begin(), utf8.end(), short_);
            short_[utf8.size()] = u'\0';
            text_ = short_;
        } else {
            long_ = StringUtils::AsNative(utf8);
            text_ = long_.c_str();
        }
    }
    TraceText(const TraceText&) = delete;
    TraceText& operator=(const TraceText&) = delete;
    const char16_t* c_str() const { return text_; }

private:
    char16_t short_[64];
    std::u16string long_;
    const char16_t* text_;
};

bool isAppTarget(const std::string& appId) {
    return !appId.empty() && appId != kSuppressedAppId && !isBroadcastTarget(appId);
}

// Gives the dispatcher's endpoint list back.
class EndPointRelease {
public:
    EndPointRelease(api5::IPellixMessageDispatcher* source, api5::EndPoint* endpoints, size_t count)
        : source_(source), endpoints_(endpoints), count_(count) {}
    ~EndPointRelease() {
        if (count_ != 0) source_->ReleaseEndPoints(endpoints_);
    }
    EndPointRelease(const EndPointRelease&) = delete;
    EndPointRelease& operator=(const EndPointRelease&) = delete;

private:
    api5::IPellixMessageDispatcher* source_;
    api5::EndPoint* endpoints_;
    size_t count_;
};

}  // namespace

int PellixInterface::send(const HostMessage& message) {
    api5::IPellixMessageDispatcher* const sender = dispatcher.load();
    if (sender == nullptr) return 1;

    // Views of the host's texts, which stay as they are: forwarding only narrows `type`.
    std::u16string_view type = textOf(message.type);
    if (applySystemCommand(type)) return 0;

    // Copies: forwarding rewrites them, and the host's record stays as it was.
    std::string appId = message.appId != nullptr ? message.appId : "";
    std::string appVersion = message.appVersion != nullptr ? message.appVersion : "";
    api5::EndPoint source;
    if (type.find(kForwardMarker) != std::u16string_view::npos) {
        // The service receives it in the name of the application that the host named.
        std::vector<api5::EndPoint> named;
        if (resolveEndPoints(appId, appVersion, named)) source = named.front();
        type.remove_prefix(type.find(u'+') + 1);
        appId = kServiceAppId;
        appVersion.clear();
    } else {
        source = sender->GetOwnEndPoint();
    }

    const std::string utf8Type = StringUtils::AsUtf8(type);
    api5::SuiteMessage suiteMessage(utf8Type.c_str());
    suiteMessage.SetSource(source);
    const std::u16string_view payload = textOf(message.payload);
    if (!addressMessage(payload, appId, appVersion, suiteMessage)) return 0;

    {
        std::lock_guard<platform::RecursiveLock> guard(lock.lock);
        // close() may have released the dispatcher since the lookups.
        if (dispatcher.load() == nullptr) return 1;
        sender->Send(&suiteMessage);
    }
    logLine(kTrace, kSessionCategory, u"SuiteMessage sent:");
    if (processLogCallback().load(std::memory_order_acquire) != nullptr) {
        std::u16string typeReadBack;
        std::u16string payloadReadBack;
        traceSuiteMessage(suiteMessage, carriedText(type, [&] { return utf8Type; }, typeReadBack),
                          carriedText(payload, [&] { return payloadOf(suiteMessage); }, payloadReadBack));
    }
    return 0;
}

bool PellixInterface::applySystemCommand(std::u16string_view type) {
    if (equalsAscii(type, kShuttingDownType)) {
        shuttingDown = true;
        return true;
    }
    if (equalsAscii(type, kBroadcastModeType)) {
        broadcastMode = true;
        return true;
    }
    return false;
}

bool PellixInterface::addressMessage(std::u16string_view payload, const std::string& appId,
                                     const std::string& appVersion,
                                     api5::SuiteMessage& suiteMessage) {
    suiteMessage.SetPayload(StringUtils::AsUtf8(payload).c_str());
    if (!isAppTarget(appId)) return isBroadcastTarget(appId);
    if (broadcastMode) return true;

    std::vector<api5::EndPoint> destinations;
    if (resolveEndPoints(appId, appVersion, destinations)) {
        suiteMessage.SetDestinations(destinations.data(), destinations.size());
    } else {
        logLine(kInfo, kSessionCategory, u"Could not get %s endpoint, broadcasting!",
                StringUtils::AsNative(appId).c_str());
    }
    return true;
}

bool PellixInterface::findEndPoints(const std::string& appId, const std::string& appVersion,
                                    std::vector<api5::EndPoint>& found) {
    found.clear();
    api5::IPellixMessageDispatcher* const source = dispatcher.load();
    if (source == nullptr) return false;

    api5::EndPoint* known = nullptr;
    size_t count = 0;
    source->GetEndPoints(&known, &count);
    // Matched in the dispatcher's own copy, which goes back on every way out.
    const EndPointRelease release{source, known, count};
    for (size_t i = 0; known != nullptr && i < count; ++i) {
        const api5::EndPoint& endpoint = known[i];
        using api5::EndPoint;
        if (!brokerTextEquals(endpoint, &EndPoint::GetAppIdSize, &EndPoint::GetAppId, appId)) continue;
        if (!appVersion.empty() &&
            !brokerTextEquals(endpoint, &EndPoint::GetAppVersionSize, &EndPoint::GetAppVersion, appVersion))
            continue;
        found.push_back(endpoint);
    }
    return !found.empty();
}

bool PellixInterface::resolveEndPoints(const std::string& appId, const std::string& appVersion,
                                       std::vector<api5::EndPoint>& found) {
    // A second look without a refresh: the dispatcher keeps its list current, and a refresh
    // would put the whole session into broadcast mode until it finishes.
    return findEndPoints(appId, appVersion, found) || findEndPoints(appId, appVersion, found);
}

void PellixInterface::traceMessage(const api5::SuiteMessage& message) {
    if (processLogCallback().load(std::memory_order_acquire) == nullptr) return;
    traceSuiteMessage(message, StringUtils::AsNative(typeOf(message)).c_str(),
                      StringUtils::AsNative(payloadOf(message)).c_str());
}

void traceSuiteMessage(const api5::SuiteMessage& message, const char16_t* type,
                       const char16_t* payload) {
    if (processLogCallback().load(std::memory_order_acquire) == nullptr) return;
    logLine(kTrace, kSessionCategory, u"Source AppId: %s", TraceText(appIdOf(message.GetSource())).c_str());
    const size_t count = message.GetDestinationCount();
    if (count == 0) {
        logLine(kTrace, kSessionCategory, u"Target AppId: Broadcast");
    } else {
        // Most messages name one destination, which needs no list on the heap.
        api5::EndPoint one;
        std::vector<api5::EndPoint> several(count > 1 ? count : 0);
        api5::EndPoint* const destinations = count > 1 ? several.data() : &one;
        message.GetDestinations(destinations);
        for (size_t i = 0; i < count; ++i) {
            logLine(kTrace, kSessionCategory, u"Target AppId: %s",
                    TraceText(appIdOf(destinations[i])).c_str());
        }
    }
    logLine(kTrace, kSessionCategory, u"Msgtype: %s", type);
    logLine(kTrace, kSessionCategory, u"Payload: %s", payload);
}

}  // namespace pellix
