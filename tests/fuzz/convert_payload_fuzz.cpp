// Feeds arbitrary payloads to NotificationConverter::convertPayload. The first byte picks the
// message type and the reading of the rest: UTF-8 text (bit 7 clear) or raw UTF-16 code units
// (bit 7 set), so that both well-formed JSON and invalid UTF-16 are reachable. Aborts when a
// failed conversion leaves output behind or a document does not parse back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pugixml.hpp>

#include "notifications/notification_converter.h"
#include "util/string_utils.h"

namespace {

const std::u16string kTypes[] = {u"mirt.unc.register.observers", u"mirt.unc.unregister.observers",
                                 u"mirt.unc.get.notifications", u"mirt.unc.post.notifications",
                                 u"mirt.unc.update.notifications", u"mirt.unc.other"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::u16string& type = kTypes[(data[0] & 0x7F) % std::size(kTypes)];
    std::u16string payload;
    if (data[0] & 0x80) {
        payload.resize((size - 1) / sizeof(char16_t));
        std::memcpy(payload.data(), data + 1, payload.size() * sizeof(char16_t));
    } else {
        payload = StringUtils::AsNative(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    }

    NotificationConverter converter;
    std::u16string xml;
    bool handled = converter.handlesType(type);
    bool result = converter.convertPayload(type, payload, xml);
    if ((!result || !handled) && !xml.empty()) {
        std::abort();
    }
    if (!xml.empty()) {
        pugi::xml_document document;
        if (!document.load_buffer(xml.data(), xml.size() * sizeof(char16_t), pugi::parse_default,
                                  pugi::encoding_utf16) ||
            std::strcmp(document.document_element().name(), "data") != 0) {
            std::abort();
        }
    }
    return 0;
}
