#include "messaging/message_trace.h"

#include <algorithm>
#include <climits>
#include <iterator>

#include "host_log/log.h"
#include "util/string_utils.h"

namespace pellix {
namespace {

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

}  // namespace

void traceSource(const std::string& appId) {
    logLine(kTrace, kSessionCategory, u"Source AppId: %s", TraceText(appId).c_str());
}

void traceBroadcast() { logLine(kTrace, kSessionCategory, u"Target AppId: Broadcast"); }

void traceTarget(const std::string& appId) {
    logLine(kTrace, kSessionCategory, u"Target AppId: %s", TraceText(appId).c_str());
}

void traceUntracedTargets(size_t count) {
    logLine(kTrace, kSessionCategory, u"Target AppId: %d more not traced",
            static_cast<int>(std::min<size_t>(count, INT_MAX)));
}

void traceTypeAndPayload(const char16_t* type, const char16_t* payload) {
    logLine(kTrace, kSessionCategory, u"Msgtype: %s", type);
    logLine(kTrace, kSessionCategory, u"Payload: %s", payload);
}

}  // namespace pellix
