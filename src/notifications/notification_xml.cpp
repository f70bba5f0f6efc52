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
    parser.initWithXMLString(u"<data/>");
    parser.getRootNode(root);
    const std::pair<std::u16string, const std::u16string*> optional[] = {
        {u"timestamp", &timestamp}, {u"type", &type},   {u"subtype", &subtype},
        {u"state", &state},         {u"pinned", &pinned}, {u"requestContext", &requestContext}};
    for (const auto& [name, text] : optional) {
        if (!text->empty()) {
            parser.addChildToNode(name, *text, root);
        }
    }
    parser.addChildToNode(u"namespace", nameSpace, root);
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
    parser.initWithXMLString(u"<data/>");
    parser.getRootNode(root);
    parser.addChildToNode(u"target", target, root);
    parser.addChildToNode(u"content", content, root);
    if (!nameSpace.empty()) {
        XMLParser fragment;
        XmlNode info;
        fragment.initWithXMLString(u"<additionalInfo/>");
        fragment.getRootNode(info);
        if (!requestContext.empty()) {
            fragment.addChildToNode(u"requestContext", requestContext, info);
        }
        fragment.addChildToNode(u"namespace", nameSpace, info);
        parser.addChildToNode(info, root);
    }
    parser.getXMLString(xml);
    return true;
}
