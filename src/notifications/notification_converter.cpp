#include "notifications/notification_converter.h"

#include <cstdint>
#include <cstring>
#include <exception>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <json/json.h>

#include "util/per_thread.h"
#include "util/string_utils.h"

namespace {

// Parses with the reader's default features: comments allowed, any value at the top level,
// text after the first value ignored. The reader throws past its nesting limit; that counts
// as a payload that does not parse. Comments are not kept: nothing reads them.
bool parseDocument(std::string_view document, Json::Value& root) {
    try {
        Json::Reader reader;
        return reader.parse(document.data(), document.data() + document.size(), root, false);
    } catch (const std::exception&) {
        return false;
    }
}

// The UTF-8 form of `payload` up to its first NUL, in `small` when it fits, else in `large`.
// Plain ASCII without NUL, the usual payload, is narrowed in one branch-free pass that the
// compiler vectorises; anything else goes through the codec (an empty document when that fails).
template <size_t N>
std::string_view payloadToUtf8(std::u16string_view payload, char (&small)[N], std::string& large) {
    const char16_t* units = payload.data();
    const size_t size = payload.size();
    char* out = small;
    if (size > N) {
        large.resize(size);
        out = large.data();
    }
    // Nonzero once a unit is outside 1 to 0x7F (a NUL wraps around to 0xFFFF).
    unsigned outside = 0;
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen units a step: a unit outside shows as a bit of 0xFF80 in the unit or in the unit
    // less one, and the narrowing pack is only kept when no unit is.
    const __m128i one = _mm_set1_epi16(1);
    __m128i bits = _mm_setzero_si128();
    for (; i + 16 <= size; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
        bits = _mm_or_si128(bits, _mm_or_si128(_mm_or_si128(low, _mm_sub_epi16(low, one)),
                                               _mm_or_si128(high, _mm_sub_epi16(high, one))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
    }
    bits = _mm_and_si128(bits, _mm_set1_epi16(static_cast<short>(0xFF80)));
    outside = _mm_movemask_epi8(_mm_cmpeq_epi8(bits, _mm_setzero_si128())) != 0xFFFF ? 1u : 0u;
#endif
    for (; i < size; ++i) {
        outside |= static_cast<uint16_t>(units[i] - 1) >= 0x7F ? 1u : 0u;
        out[i] = static_cast<char>(units[i]);
    }
    if (outside != 0) {
        large = StringUtils::AsUtf8(payload);  // up to the first NUL
        return large;
    }
    return std::string_view(out, size);
}

// The value to parse a document of `size` bytes into. A tree of many small blocks, freed at
// once, leaves most of them in glibc's fast bins (its per-thread cache holds a few of each
// size), and the caller's later free of the larger text it was given then makes glibc merge
// every one of them. So the tree of a document of a few kilobytes is this thread's, kept until
// the next such document and freed just before its parse, which takes the blocks straight
// back. A tiny document's tree fits the cache and a large one is not kept: `own`, freed with
// the call.
Json::Value& treeFor(size_t size, Json::Value& own) {
    constexpr size_t kFitsCache = 1024;
    constexpr size_t kKeptAtMost = 16 * 1024;
    if (size <= kFitsCache || size > kKeptAtMost) {
        return own;
    }
    Json::Value& lastTree = pellix::perThread<struct KeptTreeTag, Json::Value>();
    lastTree = Json::Value();
    return lastTree;
}

// Clears the converter's view of the document however the call ends.
class DocumentScope {
public:
    DocumentScope(std::string_view& view, std::string_view document) : view_(view) {
        view_ = document;
    }
    ~DocumentScope() { view_ = std::string_view(); }
    DocumentScope(const DocumentScope&) = delete;
    DocumentScope& operator=(const DocumentScope&) = delete;

private:
    std::string_view& view_;
};

}  // namespace

const NotificationConverter::TypeEntry NotificationConverter::kTypes[5] = {
    {u"mirt.unc.get.notifications", GetNotifications},
    {u"mirt.unc.post.notifications", PostNotifications},
    {u"mirt.unc.register.observers", RegisterObservers},
    {u"mirt.unc.unregister.observers", UnregisterObservers},
    {u"mirt.unc.update.notifications", UpdateNotifications},
};

NotificationConverter::NotificationConverter() = default;

bool NotificationConverter::handlesType(std::u16string_view type) const {
    return kindOf(type) != Unknown;
}

NotificationConverter::NotificationKind NotificationConverter::kindOf(std::u16string_view type) const {
    for (const TypeEntry& entry : kTypes) {
        if (entry.type.size() == type.size() &&
            std::memcmp(entry.type.data(), type.data(), type.size() * sizeof(char16_t)) == 0) {
            return entry.kind;
        }
    }
    return Unknown;
}

bool NotificationConverter::convertPayload(const std::u16string& type,
                                           std::u16string_view payload, std::u16string& xml) {
    try {
        // Notification payloads are small: most are narrowed on the stack, without an allocation
        // between the last message's tree going and this one's parse.
        char small[16 * 1024];
        std::string large;
        const std::string_view document = payloadToUtf8(payload, small, large);
        Json::Value ownTree;
        Json::Value& root = treeFor(document.size(), ownTree);
        if (!parseDocument(document, root)) {
            return false;
        }
        if (type.empty()) {
            return false;
        }
        DocumentScope scope(document_, document);
        switch (kindOf(type)) {
            case RegisterObservers:
            case UnregisterObservers:
                return convertObserverList(root, xml);
            case GetNotifications:
                return convertNotificationQuery(root, xml);
            case PostNotifications:
            case UpdateNotifications:
                return convertNotificationPost(root, xml);
            default:
                return false;
        }
    } catch (...) {
        // Out of memory somewhere on the way: the message goes on with its JSON payload.
        return false;
    }
}
