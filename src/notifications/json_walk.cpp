// The three walks that collect the recognised members of a payload, by dotted path, into text
// slots. Only members on recognised paths are visited.
#include <cstdint>
#include <string>
#include <string_view>

#include <json/json.h>

#include "notifications/folded_members.h"
#include "notifications/notification_converter.h"
#include "util/string_utils.h"

namespace {

enum class Profile { ObserverList, NotificationQuery, NotificationPost };

constexpr int kDescend = -2;

struct RecognisedPath {
    std::string_view path;
    int slot;  // index into the walker's slot list, or kDescend
};

constexpr RecognisedPath kObserverListPaths[] = {
    {".observersList", kDescend}, {".type", 0}, {".subtype", 1}, {".namespace", 2}};
constexpr RecognisedPath kNotificationQueryPaths[] = {
    {".timestamp", 0}, {".type", 1},           {".subtype", 2},  {".state", 3},
    {".pinned", 4},    {".requestContext", 5}, {".namespace", 6}};
constexpr RecognisedPath kNotificationPostPaths[] = {{".target", 0},
                                                     {".content", 1},
                                                     {".additionalInfo", kDescend},
                                                     {".additionalInfo.requestContext", 2},
                                                     {".additionalInfo.namespace", 3}};

// Sets or keeps `scalarText` for a value that is neither an object nor an array.
void renderScalar(Profile profile, const Json::Value& value, std::string& scalarText) {
    switch (value.type()) {
        case Json::nullValue:
            scalarText.clear();
            break;
        case Json::stringValue:
            scalarText = value.asString();
            break;
        case Json::booleanValue:
            if (profile == Profile::NotificationQuery) {
                scalarText = value.asBool() ? "true" : "false";
            }
            break;
        case Json::intValue:
            if (profile == Profile::NotificationQuery) {
                // asInt refuses values below the 32-bit range; those keep their full value.
                scalarText = value.isInt() ? std::to_string(value.asInt())
                                           : std::to_string(value.asInt64());
            }
            break;
        case Json::uintValue:
            if (profile == Profile::NotificationQuery) {
                scalarText = std::to_string(value.asUInt64());
            }
            break;
        default:
            break;
    }
}

// Calls visit(key, action, member) for each member of `object` on a recognised path, in the
// order of the members' folded names.
template <size_t N, typename Visit>
void forEachRecognised(const Json::Value& object, const std::string& memberPath,
                       std::string_view document, const RecognisedPath (&paths)[N],
                       Visit visit) {
    static_assert(N <= kMaxFoldedNames);
    // The member names that complete memberPath to a recognised path.
    std::string_view names[N];
    int actions[N];
    size_t count = 0;
    for (const RecognisedPath& recognised : paths) {
        std::string_view path = recognised.path;
        if (path.size() > memberPath.size() + 1 && path.starts_with(memberPath) &&
            path[memberPath.size()] == '.') {
            // Insertion in folded order keeps the walk in the payload reader's member order.
            std::string_view name = path.substr(memberPath.size() + 1);
            size_t at = count++;
            while (at > 0 && foldedLess(name, names[at - 1])) {
                names[at] = names[at - 1];
                actions[at] = actions[at - 1];
                --at;
            }
            names[at] = name;
            actions[at] = recognised.slot;
        }
    }
    if (count == 0) {
        return;
    }
    const Json::Value* found[N];
    findFoldedMembers(object, document, names, count, found);
    std::string key;
    for (size_t i = 0; i < count; ++i) {
        if (found[i] != nullptr) {
            key.assign(memberPath).append(1, '.').append(names[i]);
            visit(key, actions[i], *found[i]);
        }
    }
}

}  // namespace

void NotificationConverter::collectObserverList(const Json::Value& value, std::string memberPath,
                                                std::vector<ObserverEntry>& entries,
                                                std::u16string& type, std::u16string& subtype,
                                                std::u16string& nameSpace,
                                                std::string& scalarText) {
    if (value.isObject()) {
        std::u16string* const slots[] = {&type, &subtype, &nameSpace};
        forEachRecognised(value, memberPath, document_, kObserverListPaths,
                          [&](const std::string& key, int action, const Json::Value& member) {
                              if (action == kDescend) {
                                  collectObserverList(member, key, entries, type, subtype,
                                                      nameSpace, scalarText);
                                  return;
                              }
                              std::string text;
                              collectObserverList(member, key, entries, type, subtype, nameSpace,
                                                  text);
                              *slots[action] = StringUtils::AsNative(text);
                          });
    } else if (value.isArray()) {
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            ObserverEntry entry;
            collectObserverList(value[i], std::string(), entries, entry.type, entry.subtype,
                                nameSpace, scalarText);
            entries.push_back(std::move(entry));
        }
    } else {
        renderScalar(Profile::ObserverList, value, scalarText);
    }
}

void NotificationConverter::collectNotificationQuery(
    const Json::Value& value, std::string memberPath, std::u16string& timestamp,
    std::u16string& type, std::u16string& subtype, std::u16string& state, std::u16string& pinned,
    std::u16string& requestContext, std::u16string& nameSpace, std::string& scalarText) {
    if (value.isObject()) {
        std::u16string* const slots[] = {&timestamp, &type,           &subtype,  &state,
                                         &pinned,    &requestContext, &nameSpace};
        forEachRecognised(value, memberPath, document_, kNotificationQueryPaths,
                          [&](const std::string& key, int action, const Json::Value& member) {
                              std::string text;
                              collectNotificationQuery(member, key, timestamp, type, subtype,
                                                       state, pinned, requestContext, nameSpace,
                                                       text);
                              *slots[action] = StringUtils::AsNative(text);
                          });
    } else if (!value.isArray()) {
        renderScalar(Profile::NotificationQuery, value, scalarText);
    }
}

void NotificationConverter::collectNotificationPost(const Json::Value& value,
                                                    std::string memberPath,
                                                    std::u16string& target,
                                                    std::u16string& content,
                                                    std::u16string& requestContext,
                                                    std::u16string& nameSpace,
                                                    std::string& scalarText) {
    if (value.isObject()) {
        std::u16string* const slots[] = {&target, &content, &requestContext, &nameSpace};
        forEachRecognised(value, memberPath, document_, kNotificationPostPaths,
                          [&](const std::string& key, int action, const Json::Value& member) {
                              if (action == kDescend) {
                                  collectNotificationPost(member, key, target, content,
                                                          requestContext, nameSpace, scalarText);
                                  return;
                              }
                              std::string text;
                              collectNotificationPost(member, key, target, content,
                                                      requestContext, nameSpace, text);
                              *slots[action] = StringUtils::AsNative(text);
                          });
    } else if (!value.isArray()) {
        renderScalar(Profile::NotificationPost, value, scalarText);
    }
}
