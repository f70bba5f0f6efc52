// The register and unregister observers document.
#include <new>
#include <string>

#include <json/json.h>

#include "notifications/notification_converter.h"
#include "xml/xml_text_builder.h"

bool NotificationConverter::convertObserverList(const Json::Value& root, std::u16string& xml) {
    std::vector<ObserverEntry> entries;
    // The top-level walk's own type and subtype never reach the document.
    std::u16string type, subtype, nameSpace;
    std::string scalarText;
    collectObserverList(root, std::string(), entries, type, subtype, nameSpace, scalarText);
    return writeObserverListXml(xml, entries, nameSpace);
}

bool NotificationConverter::writeObserverListXml(std::u16string& xml,
                                                 const std::vector<ObserverEntry>& entries,
                                                 const std::u16string& nameSpace) {
    if (nameSpace.empty()) {
        return false;
    }
    // The text is written as it comes: the document that XMLParser would build and serialise
    // from the same elements, without a DOM. A document that cannot be made leaves xml as it was.
    std::u16string text;
    try {
        text.reserve(64 + entries.size() * 72 + nameSpace.size());
        XmlTextBuilder document(text);
        document.open("data");
        for (const ObserverEntry& entry : entries) {
            document.open("observersList");
            document.element("type", entry.type);
            document.element("subtype", entry.subtype);
            document.close("observersList");
        }
        document.element("namespace", nameSpace);
        document.close("data");
    } catch (const std::bad_alloc&) {
        return true;
    }
    xml.swap(text);
    return true;
}
