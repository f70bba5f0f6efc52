// The get, post and update notification documents.
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include <json/json.h>

#include "notifications/notification_converter.h"
#include "xml/xml_text_builder.h"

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
    // Written directly, as in the observer list document.
    std::u16string text;
    try {
        XmlTextBuilder document(text);
        document.open("data");
        const std::pair<std::string_view, const std::u16string*> optional[] = {
            {"timestamp", &timestamp}, {"type", &type},     {"subtype", &subtype},
            {"state", &state},         {"pinned", &pinned}, {"requestContext", &requestContext}};
        for (const auto& [name, slot] : optional) {
            if (!slot->empty()) {
                document.element(name, *slot);
            }
        }
        document.element("namespace", nameSpace);
        document.close("data");
    } catch (const std::bad_alloc&) {
        return true;
    }
    xml.swap(text);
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
    std::u16string text;
    try {
        XmlTextBuilder document(text);
        document.open("data");
        document.element("target", target);
        document.element("content", content);
        if (!nameSpace.empty()) {
            document.open("additionalInfo");
            if (!requestContext.empty()) {
                document.element("requestContext", requestContext);
            }
            document.element("namespace", nameSpace);
            document.close("additionalInfo");
        }
        document.close("data");
    } catch (const std::bad_alloc&) {
        return true;
    }
    xml.swap(text);
    return true;
}
