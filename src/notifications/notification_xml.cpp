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
    SlotText timestamp, type, subtype, state, pinned, requestContext, nameSpace;
    SlotText scalarText;
    collectNotificationQuery(root, std::string_view(), timestamp, type, subtype, state, pinned,
                             requestContext, nameSpace, scalarText);
    return writeNotificationQueryXml(xml, nameSpace, timestamp, requestContext, type, subtype,
                                     state, pinned);
}

bool NotificationConverter::writeNotificationQueryXml(
    std::u16string& xml, const SlotText& nameSpace, const SlotText& timestamp,
    const SlotText& requestContext, const SlotText& type, const SlotText& subtype,
    const SlotText& state, const SlotText& pinned) {
    if (nameSpace.empty()) {
        return false;
    }
    // Written directly, as in the observer list document.
    std::u16string text;
    try {
        XmlTextBuilder document(text);
        document.open("data");
        const std::pair<std::string_view, const SlotText*> optional[] = {
            {"timestamp", &timestamp}, {"type", &type},     {"subtype", &subtype},
            {"state", &state},         {"pinned", &pinned}, {"requestContext", &requestContext}};
        for (const auto& [name, slot] : optional) {
            if (!slot->empty()) {
                document.elementUtf8(name, slot->text());
            }
        }
        document.elementUtf8("namespace", nameSpace.text());
        document.close("data");
    } catch (const std::bad_alloc&) {
        return true;
    }
    xml.swap(text);
    return true;
}

bool NotificationConverter::convertNotificationPost(const Json::Value& root,
                                                    std::u16string& xml) {
    SlotText target, content, requestContext, nameSpace;
    SlotText scalarText;
    collectNotificationPost(root, std::string_view(), target, content, requestContext, nameSpace,
                            scalarText);
    return writeNotificationPostXml(xml, content, target, nameSpace, requestContext);
}

bool NotificationConverter::writeNotificationPostXml(std::u16string& xml,
                                                     const SlotText& content,
                                                     const SlotText& target,
                                                     const SlotText& nameSpace,
                                                     const SlotText& requestContext) {
    if (content.empty()) {
        return false;
    }
    std::u16string text;
    try {
        XmlTextBuilder document(text);
        document.open("data");
        document.elementUtf8("target", target.text());
        document.elementUtf8("content", content.text());
        if (!nameSpace.empty()) {
            document.open("additionalInfo");
            if (!requestContext.empty()) {
                document.elementUtf8("requestContext", requestContext.text());
            }
            document.elementUtf8("namespace", nameSpace.text());
            document.close("additionalInfo");
        }
        document.close("data");
    } catch (const std::bad_alloc&) {
        return true;
    }
    xml.swap(text);
    return true;
}
