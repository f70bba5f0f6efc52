// The get, post and update notification documents.
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include <json/json.h>

#include "notifications/notification_converter.h"
#include "xml/xml_tag.h"
#include "xml/xml_text_builder.h"

namespace {

constexpr XmlTag kData("data");
constexpr XmlTag kTimestamp("timestamp");
constexpr XmlTag kType("type");
constexpr XmlTag kSubtype("subtype");
constexpr XmlTag kState("state");
constexpr XmlTag kPinned("pinned");
constexpr XmlTag kRequestContext("requestContext");
constexpr XmlTag kNamespace("namespace");
constexpr XmlTag kTarget("target");
constexpr XmlTag kContent("content");
constexpr XmlTag kAdditionalInfo("additionalInfo");

}  // namespace

// Walks the tree from its top level into slots, then writes them out in the same call. The slots
// may view texts inside root, so root has to stay unchanged until the write returns.
bool NotificationConverter::convertNotificationQuery(const Json::Value& root,
                                                     std::u16string& xml) {
    SlotText timestamp, type, subtype, state, pinned, requestContext, nameSpace;
    SlotText scalarText;
    collectNotificationQuery(root, kTopLevel, timestamp, type, subtype, state, pinned,
                             requestContext, nameSpace, scalarText);
    return writeNotificationQueryXml(xml, nameSpace, timestamp, requestContext, type, subtype,
                                     state, pinned);
}

// The namespace is mandatory: without it the answer is false and xml keeps what the caller had.
// The document is built in a local text and swapped in last, so xml never holds half of one.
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
        document.open(kData);
        // The order here is the order of the elements. Pointers avoid copying a SlotText, digits
        // included. With a type and a namespace alone, data holds type, then namespace.
        const std::pair<const XmlTag*, const SlotText*> optional[] = {
            {&kTimestamp, &timestamp}, {&kType, &type},     {&kSubtype, &subtype},
            {&kState, &state},         {&kPinned, &pinned}, {&kRequestContext, &requestContext}};
        for (const auto& [name, slot] : optional) {
            // An absent member, or a text that starts with a NUL, gets no element rather than an
            // empty one.
            if (!slot->empty()) {
                document.elementUtf8(*name, slot->text());
            }
        }
        document.elementUtf8(kNamespace, nameSpace.text());
        document.close(kData);
    } catch (const std::bad_alloc&) {
        // Still true, with xml as it was: the mandatory namespace was there and memory ran out, so
        // true alone does not prove that xml was assigned.
        return true;
    }
    xml.swap(text);
    return true;
}

bool NotificationConverter::convertNotificationPost(const Json::Value& root,
                                                    std::u16string& xml) {
    SlotText target, content, requestContext, nameSpace;
    SlotText scalarText;
    collectNotificationPost(root, kTopLevel, target, content, requestContext, nameSpace,
                            scalarText);
    return writeNotificationPostXml(xml, content, target, nameSpace, requestContext);
}

bool NotificationConverter::writeNotificationPostXml(std::u16string& xml,
                                                     const SlotText& content,
                                                     const SlotText& target,
                                                     const SlotText& nameSpace,
                                                     const SlotText& requestContext) {
    // For a post the content is the mandatory member, not the namespace.
    if (content.empty()) {
        return false;
    }
    std::u16string text;
    try {
        XmlTextBuilder document(text);
        document.open(kData);
        // Written without a check: a post that has no target still gets this element and still
        // succeeds.
        document.elementUtf8(kTarget, target.text());
        document.elementUtf8(kContent, content.text());
        // The request context goes out only beside a namespace: with a context but no namespace,
        // the document ends after content.
        if (!nameSpace.empty()) {
            document.open(kAdditionalInfo);
            if (!requestContext.empty()) {
                document.elementUtf8(kRequestContext, requestContext.text());
            }
            document.elementUtf8(kNamespace, nameSpace.text());
            document.close(kAdditionalInfo);
        }
        document.close(kData);
    } catch (const std::bad_alloc&) {
        return true;
    }
    xml.swap(text);
    return true;
}
