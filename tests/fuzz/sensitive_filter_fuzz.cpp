// Feeds arbitrary messages to the filter that the file target applies to every line: the token
// check, then the masking with the target's own element names. The first byte picks the reading
// of the rest: UTF-8 text (bit 0 clear) or raw UTF-16 code units (bit 0 set). Besides the
// sanitizers, the hints must let every token and credential through, and the plain rule is the
// oracle: every character it masks must be masked, and the masked text must be the message with
// its spans replaced.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "filelog/sensitive_filter.h"
#include "support/plain_masking.h"
#include "util/string_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::u16string message;
    if (data[0] & 1) {
        message.resize((size - 1) / sizeof(char16_t));
        std::memcpy(message.data(), data + 1, message.size() * sizeof(char16_t));
    } else {
        message = StringUtils::AsNative(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    }
    static const std::vector<std::u16string> keys = vovo::defaultMaskKeys();
    // The hints are a gate in front of both checks: they may say yes in vain, never no.
    const vovo::SensitiveHints hints = vovo::sensitiveHints(message);
    if (vovo::containsToken(message)) {
        if (!hints.token) __builtin_trap();
        return 0;
    }
    const std::vector<vovo::MaskedSpan> spans = vovo::credentialSpans(message, keys);
    if (!spans.empty() && !hints.credential) __builtin_trap();
    const std::vector<bool> hidden = pellix::testing::plainRuleHides(message, keys);
    std::u16string rebuilt;
    size_t at = 0;
    for (const vovo::MaskedSpan& span : spans) {
        // In order, apart, not touching, not empty, within the message.
        if ((at > 0 && span.from <= at) || span.to <= span.from || span.to > message.size()) {
            __builtin_trap();
        }
        for (size_t clear = at; clear < span.from; ++clear) {
            if (hidden[clear]) __builtin_trap();  // the plain rule masks it, the masker does not
        }
        rebuilt.append(message, at, span.from - at).append(vovo::kMask);
        at = span.to;
    }
    for (size_t clear = at; clear < message.size(); ++clear) {
        if (hidden[clear]) __builtin_trap();
    }
    rebuilt.append(message, at);
    if (vovo::maskCredentials(message, keys) != rebuilt) __builtin_trap();
    return 0;
}
