// Turns the JSON payload of the five notification-centre message types into the small XML
// document that the host reads in its place. Made on the stack for one inbound message, used by
// that message's thread only. Nothing of a call survives it but the parsed tree of a payload of
// a few kilobytes, which the thread keeps until its next such payload: the allocator takes it
// back more cheaply just before that parse than at the end of the call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "notifications/observer_entry.h"
#include "notifications/slot_text.h"

namespace Json {
class Value;
}
class XmlTextBuilder;

class NotificationConverter {
public:
    enum NotificationKind : int {
        Unknown = 0,
        RegisterObservers = 1,
        UnregisterObservers = 2,
        GetNotifications = 3,
        PostNotifications = 4,
        UpdateNotifications = 5,
    };

    NotificationConverter();

    // True when `type` (without the "pellix.SuiteMessage." prefix) is exactly one of the five
    // notification types.
    bool handlesType(std::u16string_view type) const;

    // Parses `payload` (up to its first NUL) and converts it by `type`. `xml` is assigned only
    // when a document was serialised. False when the payload is not JSON, the type is not one
    // of the five, or the payload lacks its mandatory member. Never throws.
    bool convertPayload(const std::u16string& type, std::u16string_view payload,
                        std::u16string& xml);

private:
    NotificationKind kindOf(std::u16string_view type) const;

    bool convertObserverList(const Json::Value& root, std::u16string& xml);
    bool convertNotificationQuery(const Json::Value& root, std::u16string& xml);
    bool convertNotificationPost(const Json::Value& root, std::u16string& xml);

    // The walks: each takes the level it is at (an index into its profile's recognised paths,
    // kTopLevel at the top, negative where no recognised path goes on) and fills views of
    // the tree's texts. The observer walk writes each observer to `out` as soon as its own walk
    // is over.
    static constexpr int kTopLevel = 0;
    void collectObserverList(const Json::Value& value, int levelIndex,
                             XmlTextBuilder& out, SlotText& type, SlotText& subtype,
                             SlotText& nameSpace, SlotText& scalarText);
    void collectNotificationQuery(const Json::Value& value, int levelIndex,
                                  SlotText& timestamp, SlotText& type, SlotText& subtype,
                                  SlotText& state, SlotText& pinned, SlotText& requestContext,
                                  SlotText& nameSpace, SlotText& scalarText);
    void collectNotificationPost(const Json::Value& value, int levelIndex,
                                 SlotText& target, SlotText& content, SlotText& requestContext,
                                 SlotText& nameSpace, SlotText& scalarText);

    static void writeObserver(XmlTextBuilder& out, const ObserverEntry& entry);
    static bool writeNotificationQueryXml(std::u16string& xml, const SlotText& nameSpace,
                                          const SlotText& timestamp,
                                          const SlotText& requestContext, const SlotText& type,
                                          const SlotText& subtype, const SlotText& state,
                                          const SlotText& pinned);
    static bool writeNotificationPostXml(std::u16string& xml, const SlotText& content,
                                         const SlotText& target, const SlotText& nameSpace,
                                         const SlotText& requestContext);

    struct TypeEntry {
        std::u16string_view type;
        NotificationKind kind;
    };
    // The five types in code-unit order; shared by every converter, so that making one per
    // message costs nothing.
    static const TypeEntry kTypes[5];
    // The UTF-8 text being converted, for the duration of convertPayload only: the member
    // order of an object with names that differ only in case is read from it.
    std::string_view document_;
};
