// Turns the JSON payload of the five notification-centre message types into the small XML
// document that the host reads in its place. Made on the stack for one inbound message, used by
// that message's thread only; nothing of a call survives it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "notifications/observer_entry.h"

namespace Json {
class Value;
}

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
    bool convertPayload(const std::u16string& type, const std::u16string& payload,
                        std::u16string& xml);

private:
    NotificationKind kindOf(std::u16string_view type) const;

    bool convertObserverList(const Json::Value& root, std::u16string& xml);
    bool convertNotificationQuery(const Json::Value& root, std::u16string& xml);
    bool convertNotificationPost(const Json::Value& root, std::u16string& xml);

    void collectObserverList(const Json::Value& value, std::string memberPath,
                             std::vector<ObserverEntry>& entries, std::u16string& type,
                             std::u16string& subtype, std::u16string& nameSpace,
                             std::string& scalarText);
    void collectNotificationQuery(const Json::Value& value, std::string memberPath,
                                  std::u16string& timestamp, std::u16string& type,
                                  std::u16string& subtype, std::u16string& state,
                                  std::u16string& pinned, std::u16string& requestContext,
                                  std::u16string& nameSpace, std::string& scalarText);
    void collectNotificationPost(const Json::Value& value, std::string memberPath,
                                 std::u16string& target, std::u16string& content,
                                 std::u16string& requestContext, std::u16string& nameSpace,
                                 std::string& scalarText);

    static bool writeObserverListXml(std::u16string& xml, const std::vector<ObserverEntry>& entries,
                                     const std::u16string& nameSpace);
    static bool writeNotificationQueryXml(std::u16string& xml, const std::u16string& nameSpace,
                                          const std::u16string& timestamp,
                                          const std::u16string& requestContext,
                                          const std::u16string& type,
                                          const std::u16string& subtype,
                                          const std::u16string& state,
                                          const std::u16string& pinned);
    static bool writeNotificationPostXml(std::u16string& xml, const std::u16string& content,
                                         const std::u16string& target,
                                         const std::u16string& nameSpace,
                                         const std::u16string& requestContext);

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
