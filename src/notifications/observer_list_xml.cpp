// The register and unregister observers document.
#include <string>

#include <json/json.h>

#include "notifications/notification_converter.h"
#include "xml/xml_parser.h"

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
    // Each observersList element is built in place under the root: the document is the one that
    // grafting a fragment per observer gives, without a document per observer.
    XMLParser parser;
    XmlNode root;
    parser.initWithRootElement("data");
    parser.getRootNode(root);
    for (const ObserverEntry& entry : entries) {
        XmlNode observer = parser.appendElement("observersList", std::u16string_view(), root);
        if (observer) {
            parser.appendElement("type", entry.type, observer);
            parser.appendElement("subtype", entry.subtype, observer);
        }
    }
    parser.appendElement("namespace", nameSpace, root);
    parser.getXMLString(xml);
    return true;
}
