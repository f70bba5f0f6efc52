// The get, post and update notification documents.
#include <string>

#include <json/json.h>

#include "notifications/notification_converter.h"
#include "xml/xml_parser.h"

bool NotificationConverter::convertNotificationQuery(const Json::Value& root,
                                                     std::u16string& xml) {
    std::u16string timestamp, type, subtype, state, pinned, requestContext, nameSpace;
    std::string scalarText;
    collectNotificationQuery(root, std::string(), timestamp, type, subtype, state, pinned,
                             requestContext, nameSpace, scalarText);
    return writeNotificationQueryXml(xml, nameSpace, timestamp, requestContext, type, subtype,
                                     state, pinned);
}

bool NotificationConverter::writeNotificationQueryXml(
    std::u16string& xml, const std::u16string& nameSpace, const std::u16string& timestamp,
    const std::u16string& requestContext, const std::u16string& type,
    const std::u16string& subtype, const std::u16string& state, const std::u16string& pinned) {
    if (nameSpace.empty()) {
        return false;
    }
    XMLParser parser;
    XmlNode root;
    parser.initWithRootElement("data");
    parser.getRootNode(root);
    const std::pair<const char*, const std::u16string*> optional[] = {
        {"timestamp", &timestamp}, {"type", &type},     {"subtype", &subtype},
        {"state", &state},         {"pinned", &pinned}, {"requestContext", &requestContext}};
    for (const auto& [name, text] : optional) {
        if (!text->empty()) {
            parser.appendElement(name, *text, root);
        }
    }
    parser.appendElement("namespace", nameSpace, root);
    parser.getXMLString(xml);
    return true;
}

bool NotificationConverter::convertNotificationPost(const Json::Value& root,
                                                    std::u16string& xml) {
    std::u16string target, content, requestContext, nameSpace;
    std::string scalarText;
    collectNotificationPost(root, std::string(), target, content, requestContext, nameSpace,
                            scalarText);
    return writeNotificationPostXml(xml, content, target, nameSpace, requestContext);
}

bool NotificationConverter::writeNotificationPostXml(std::u16string& xml,
                                                     const std::u16string& content,
                                                     const std::u16string& target,
                                                     const std::u16string& nameSpace,
                                                     const std::u16string& requestContext) {
    if (content.empty()) {
        return false;
    }
    XMLParser parser;
    XmlNode root;
    parser.initWithRootElement("data");
    parser.getRootNode(root);
    parser.appendElement("target", target, root);
    parser.appendElement("content", content, root);
    if (!nameSpace.empty()) {
        // Built in place under the root, as grafting a separate additionalInfo document would.
        XmlNode info = parser.appendElement("additionalInfo", std::u16string_view(), root);
        if (info) {
            if (!requestContext.empty()) {
                parser.appendElement("requestContext", requestContext, info);
            }
            parser.appendElement("namespace", nameSpace, info);
        }
    }
    parser.getXMLString(xml);
    return true;
}
