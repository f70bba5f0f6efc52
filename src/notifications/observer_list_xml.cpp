// The register and unregister observers document.
#include <string>

#include <json/json.h>

#include "notifications/notification_converter.h"
#include "xml/xml_tag.h"
#include "xml/xml_text_builder.h"

namespace {

constexpr XmlTag kData("data");
constexpr XmlTag kObserversList("observersList");
constexpr XmlTag kType("type");
constexpr XmlTag kSubtype("subtype");
constexpr XmlTag kNamespace("namespace");

}  // namespace

bool NotificationConverter::convertObserverList(const Json::Value& root, std::u16string& xml) {
    // The text is written as the walk finds each observer: the document that XMLParser would
    // build and serialise from the same elements, without a DOM. The namespace, which ends the
    // document, is known only once the walk is over; without one, xml stays as it was.
    std::u16string text;
    text.reserve(64 + 2 * document_.size() + document_.size() / 2);
    {
        XmlTextBuilder document(text);
        document.open(kData);
        // The top-level walk's own type and subtype never reach the document.
        SlotText type, subtype, nameSpace, scalarText;
        collectObserverList(root, kTopLevel, document, type, subtype, nameSpace,
                            scalarText);
        if (nameSpace.empty()) {
            return false;
        }
        document.elementUtf8(kNamespace, nameSpace.text());
        document.close(kData);
    }
    xml.swap(text);
    return true;
}

void NotificationConverter::writeObserver(XmlTextBuilder& out, const ObserverEntry& entry) {
    out.open(kObserversList);
    out.elementUtf8(kType, entry.type.text());
    out.elementUtf8(kSubtype, entry.subtype.text());
    out.close(kObserversList);
}
