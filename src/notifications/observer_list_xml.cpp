// The register and unregister observers document.
#include <string>

#include <json/json.h>

#include "notifications/notification_converter.h"
#include "xml/xml_text_builder.h"

bool NotificationConverter::convertObserverList(const Json::Value& root, std::u16string& xml) {
    // The text is written as the walk finds each observer: the document that XMLParser would
    // build and serialise from the same elements, without a DOM. The namespace, which ends the
    // document, is known only once the walk is over; without one, xml stays as it was.
    std::u16string text;
    text.reserve(64 + 2 * document_.size() + document_.size() / 2);
    {
        XmlTextBuilder document(text);
        document.open("data");
        // The top-level walk's own type and subtype never reach the document.
        SlotText type, subtype, nameSpace, scalarText;
        collectObserverList(root, std::string_view(), document, type, subtype, nameSpace,
                            scalarText);
        if (nameSpace.empty()) {
            return false;
        }
        document.elementUtf8("namespace", nameSpace.text());
        document.close("data");
    }
    xml.swap(text);
    return true;
}

void NotificationConverter::writeObserver(XmlTextBuilder& out, const ObserverEntry& entry) {
    out.open("observersList");
    out.elementUtf8("type", entry.type.text());
    out.elementUtf8("subtype", entry.subtype.text());
    out.close("observersList");
}
