// Feeds arbitrary messages to the filter that the file target applies to every line: the token
// check, then the masking with the target's own element names. The first byte picks the reading
// of the rest: UTF-8 text (bit 0 clear) or raw UTF-16 code units (bit 0 set). The sanitizers are
// the oracle.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "filelog/sensitive_filter.h"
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
    if (!vovo::containsToken(message)) vovo::maskCredentials(message, keys);
    return 0;
}
