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
    XMLParser parser;
    XmlNode root;
    parser.initWithXMLString(u"<data/>");
    parser.getRootNode(root);
    const std::u16string skeleton = u"<observersList/>";
    const std::u16string typeName = u"type";
    const std::u16string subtypeName = u"subtype";
    for (const ObserverEntry& entry : entries) {
        XMLParser fragment;
        XmlNode observer;
        fragment.initWithXMLString(skeleton);
        fragment.getRootNode(observer);
        fragment.addChildToNode(typeName, entry.type, observer);
        fragment.addChildToNode(subtypeName, entry.subtype, observer);
        parser.addChildToNode(observer, root);
    }
    parser.addChildToNode(u"namespace", nameSpace, root);
    parser.getXMLString(xml);
    return true;
}
