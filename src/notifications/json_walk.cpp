// The three walks that collect the recognised members of a payload, by dotted path, into
// views of the parsed tree's texts. Only members on recognised paths are visited.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <json/json.h>

#include "notifications/folded_members.h"
#include "notifications/notification_converter.h"
#include "xml/xml_text_builder.h"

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

constexpr bool extends(std::string_view path, std::string_view memberPath) {
    return path.size() > memberPath.size() + 1 && path.starts_with(memberPath) &&
           path[memberPath.size()] == '.';
}

// The member names that complete one member path to a recognised path, in folded order: the
// order in which the payload reader lists an object's members.
struct Level {
    std::string_view memberPath;
    size_t count = 0;
    std::string_view names[kMaxFoldedNames] = {};
    std::string_view paths[kMaxFoldedNames] = {};  // memberPath, ".", the name
    int actions[kMaxFoldedNames] = {};
    // Whether the walk of a value at paths[i] can reach a recognised path.
    bool leadsFurther[kMaxFoldedNames] = {};
};

// One level for each member path the walk can be at: the top, and each recognised path.
template <size_t N>
constexpr std::array<Level, N + 1> levelsOf(const RecognisedPath (&recognised)[N]) {
    static_assert(N <= kMaxFoldedNames);
    std::array<Level, N + 1> levels{};
    for (size_t l = 0; l <= N; ++l) {
        Level& level = levels[l];
        level.memberPath = l == 0 ? std::string_view() : recognised[l - 1].path;
        for (const RecognisedPath& candidate : recognised) {
            if (!extends(candidate.path, level.memberPath)) {
                continue;
            }
            std::string_view name = candidate.path.substr(level.memberPath.size() + 1);
            bool further = false;
            for (const RecognisedPath& other : recognised) {
                further = further || extends(other.path, candidate.path);
            }
            size_t at = level.count++;
            while (at > 0 && foldedLess(name, level.names[at - 1])) {
                level.names[at] = level.names[at - 1];
                level.paths[at] = level.paths[at - 1];
                level.actions[at] = level.actions[at - 1];
                level.leadsFurther[at] = level.leadsFurther[at - 1];
                --at;
            }
            level.names[at] = name;
            level.paths[at] = candidate.path;
            level.actions[at] = candidate.slot;
            level.leadsFurther[at] = further;
        }
    }
    return levels;
}

constexpr auto kObserverListLevels = levelsOf(kObserverListPaths);
constexpr auto kNotificationQueryLevels = levelsOf(kNotificationQueryPaths);
constexpr auto kNotificationPostLevels = levelsOf(kNotificationPostPaths);

// The level of `memberPath`, or null when no recognised path extends it.
template <size_t L>
const Level* levelAt(const std::array<Level, L>& levels, std::string_view memberPath) {
    for (const Level& level : levels) {
        if (level.memberPath == memberPath) {
            return level.count > 0 ? &level : nullptr;
        }
    }
    return nullptr;
}

// A view of the tree's own text of a string value.
std::string_view stringOf(const Json::Value& value) {
    const char* begin = nullptr;
    const char* end = nullptr;
    value.getString(&begin, &end);
    return std::string_view(begin, static_cast<size_t>(end - begin));
}

// Sets or keeps `scalarText` for a value that is neither an object nor an array.
void renderScalar(Profile profile, const Json::Value& value, SlotText& scalarText) {
    switch (value.type()) {
        case Json::nullValue:
            scalarText.clear();
            break;
        case Json::stringValue:
            scalarText.assign(stringOf(value));
            break;
        case Json::booleanValue:
            if (profile == Profile::NotificationQuery) {
                scalarText.assign(value.asBool() ? "true" : "false");
            }
            break;
        case Json::intValue:
            if (profile == Profile::NotificationQuery) {
                scalarText.assignNumber(value.asInt64());
            }
            break;
        case Json::uintValue:
            if (profile == Profile::NotificationQuery) {
                scalarText.assignNumber(value.asUInt64());
            }
            break;
        default:
            break;
    }
}

// A capture of a member whose own walk cannot reach a recognised path: the slot gets what a
// fresh scalar text holds after that walk. False when the walk has to be made (an array that
// the observer profile enters, or a value under which a recognised path goes on).
bool captureDirectly(Profile profile, const Json::Value& member, bool leadsFurther,
                     SlotText& slot) {
    switch (member.type()) {
        case Json::objectValue:
            if (leadsFurther) {
                return false;
            }
            slot.clear();
            return true;
        case Json::arrayValue:
            if (profile == Profile::ObserverList) {
                return false;
            }
            slot.clear();
            return true;
        default:
            slot.clear();
            renderScalar(profile, member, slot);
            return true;
    }
}

// Calls visit(index, member) for each member of `object` that completes `level`, in the
// level's order.
template <typename Visit>
void forEachRecognised(const Json::Value& object, const Level& level, std::string_view document,
                       Visit visit) {
    const Json::Value* found[kMaxFoldedNames];
    findFoldedMembers(object, document, level.names, level.count, found);
    for (size_t i = 0; i < level.count; ++i) {
        if (found[i] != nullptr) {
            visit(i, *found[i]);
        }
    }
}

}  // namespace

void NotificationConverter::collectObserverList(const Json::Value& value,
                                                std::string_view memberPath, XmlTextBuilder& out,
                                                SlotText& type, SlotText& subtype,
                                                SlotText& nameSpace, SlotText& scalarText) {
    if (value.isObject()) {
        const Level* level = levelAt(kObserverListLevels, memberPath);
        if (level == nullptr) {
            return;
        }
        SlotText* const slots[] = {&type, &subtype, &nameSpace};
        forEachRecognised(value, *level, document_, [&](size_t i, const Json::Value& member) {
            int action = level->actions[i];
            if (action == kDescend) {
                collectObserverList(member, level->paths[i], out, type, subtype, nameSpace,
                                    scalarText);
                return;
            }
            if (captureDirectly(Profile::ObserverList, member, level->leadsFurther[i],
                                *slots[action])) {
                return;
            }
            SlotText text;
            collectObserverList(member, level->paths[i], out, type, subtype, nameSpace, text);
            *slots[action] = text;
        });
    } else if (value.isArray()) {
        // Elements in index order. The reader leaves no gaps; should there be any, value[i]
        // gives their null in place.
        const Json::ArrayIndex size = value.size();
        const auto end = value.end();
        auto it = value.begin();
        for (Json::ArrayIndex i = 0; i < size; ++i) {
            const Json::Value* element = nullptr;
            if (it != end && it.index() == i) {
                element = &*it;
                ++it;
            } else {
                element = &value[i];
            }
            // An observer follows those found inside it.
            ObserverEntry entry;
            collectObserverList(*element, std::string_view(), out, entry.type, entry.subtype,
                                nameSpace, scalarText);
            writeObserver(out, entry);
        }
    } else {
        renderScalar(Profile::ObserverList, value, scalarText);
    }
}

void NotificationConverter::collectNotificationQuery(
    const Json::Value& value, std::string_view memberPath, SlotText& timestamp, SlotText& type,
    SlotText& subtype, SlotText& state, SlotText& pinned, SlotText& requestContext,
    SlotText& nameSpace, SlotText& scalarText) {
    if (value.isObject()) {
        const Level* level = levelAt(kNotificationQueryLevels, memberPath);
        if (level == nullptr) {
            return;
        }
        SlotText* const slots[] = {&timestamp, &type,           &subtype,  &state,
                                   &pinned,    &requestContext, &nameSpace};
        forEachRecognised(value, *level, document_, [&](size_t i, const Json::Value& member) {
            int action = level->actions[i];
            if (captureDirectly(Profile::NotificationQuery, member, level->leadsFurther[i],
                                *slots[action])) {
                return;
            }
            SlotText text;
            collectNotificationQuery(member, level->paths[i], timestamp, type, subtype, state,
                                     pinned, requestContext, nameSpace, text);
            *slots[action] = text;
        });
    } else if (!value.isArray()) {
        renderScalar(Profile::NotificationQuery, value, scalarText);
    }
}

void NotificationConverter::collectNotificationPost(const Json::Value& value,
                                                    std::string_view memberPath,
                                                    SlotText& target, SlotText& content,
                                                    SlotText& requestContext,
                                                    SlotText& nameSpace, SlotText& scalarText) {
    if (value.isObject()) {
        const Level* level = levelAt(kNotificationPostLevels, memberPath);
        if (level == nullptr) {
            return;
        }
        SlotText* const slots[] = {&target, &content, &requestContext, &nameSpace};
        forEachRecognised(value, *level, document_, [&](size_t i, const Json::Value& member) {
            int action = level->actions[i];
            if (action == kDescend) {
                collectNotificationPost(member, level->paths[i], target, content,
                                        requestContext, nameSpace, scalarText);
                return;
            }
            if (captureDirectly(Profile::NotificationPost, member, level->leadsFurther[i],
                                *slots[action])) {
                return;
            }
            SlotText text;
            collectNotificationPost(member, level->paths[i], target, content, requestContext,
                                    nameSpace, text);
            *slots[action] = text;
        });
    } else if (!value.isArray()) {
        renderScalar(Profile::NotificationPost, value, scalarText);
    }
}
