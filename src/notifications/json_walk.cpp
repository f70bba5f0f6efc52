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
constexpr int kNoLevel = -1;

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
    size_t count = 0;
    std::string_view names[kMaxFoldedNames] = {};
    int actions[kMaxFoldedNames] = {};
    // The level of the member path that names[i] completes, or kNoLevel when no recognised path
    // extends it: whether the walk of that member's value can reach a recognised path.
    int next[kMaxFoldedNames] = {};
};

// One level for each member path the walk can be at: the top first, then each recognised path
// in the order of `recognised`.
template <size_t N>
constexpr std::array<Level, N + 1> levelsOf(const RecognisedPath (&recognised)[N]) {
    static_assert(N <= kMaxFoldedNames);
    std::array<Level, N + 1> levels{};
    for (size_t l = 0; l <= N; ++l) {
        Level& level = levels[l];
        const std::string_view memberPath = l == 0 ? std::string_view() : recognised[l - 1].path;
        for (size_t c = 0; c < N; ++c) {
            const RecognisedPath& candidate = recognised[c];
            if (!extends(candidate.path, memberPath)) {
                continue;
            }
            std::string_view name = candidate.path.substr(memberPath.size() + 1);
            bool further = false;
            for (const RecognisedPath& other : recognised) {
                further = further || extends(other.path, candidate.path);
            }
            size_t at = level.count++;
            while (at > 0 && foldedLess(name, level.names[at - 1])) {
                level.names[at] = level.names[at - 1];
                level.actions[at] = level.actions[at - 1];
                level.next[at] = level.next[at - 1];
                --at;
            }
            level.names[at] = name;
            level.actions[at] = candidate.slot;
            level.next[at] = further ? static_cast<int>(c + 1) : kNoLevel;
        }
    }
    return levels;
}

constexpr auto kObserverListLevels = levelsOf(kObserverListPaths);
constexpr auto kNotificationQueryLevels = levelsOf(kNotificationQueryPaths);
constexpr auto kNotificationPostLevels = levelsOf(kNotificationPostPaths);

// Level `index` of `levels`, or null when no recognised path goes on from it.
template <size_t L>
const Level* levelAt(const std::array<Level, L>& levels, int index) {
    if (index < 0) {
        return nullptr;
    }
    const Level& level = levels[static_cast<size_t>(index)];
    return level.count > 0 ? &level : nullptr;
}

// A view of the tree's own text of a string value.
std::string_view stringOf(const Json::Value& value) {
    const char* begin = nullptr;
    const char* end = nullptr;
    value.getString(&begin, &end);
    return std::string_view(begin, static_cast<size_t>(end - begin));
}

// Sets or keeps `scalarText` for a value that is neither an object nor an array.
void renderScalar(Profile profile, const Json::Value& value, Json::ValueType type,
                  SlotText& scalarText) {
    switch (type) {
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
    const Json::ValueType type = member.type();
    switch (type) {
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
            renderScalar(profile, member, type, slot);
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

void NotificationConverter::collectObserverList(const Json::Value& value, int levelIndex,
                                                XmlTextBuilder& out,
                                                SlotText& type, SlotText& subtype,
                                                SlotText& nameSpace, SlotText& scalarText) {
    const Json::ValueType kind = value.type();
    if (kind == Json::objectValue) {
        const Level* level = levelAt(kObserverListLevels, levelIndex);
        if (level == nullptr) {
            return;
        }
        SlotText* const slots[] = {&type, &subtype, &nameSpace};
        forEachRecognised(value, *level, document_, [&](size_t i, const Json::Value& member) {
            int action = level->actions[i];
            if (action == kDescend) {
                collectObserverList(member, level->next[i], out, type, subtype, nameSpace,
                                    scalarText);
                return;
            }
            if (captureDirectly(Profile::ObserverList, member, level->next[i] != kNoLevel,
                                *slots[action])) {
                return;
            }
            SlotText text;
            collectObserverList(member, level->next[i], out, type, subtype, nameSpace, text);
            *slots[action] = text;
        });
    } else if (kind == Json::arrayValue) {
        // Elements in index order: the reader numbers them from 0 without gaps, so the
        // iterator visits each index once.
        const auto end = value.end();
        for (auto it = value.begin(); it != end; ++it) {
            // An observer follows those found inside it.
            ObserverEntry entry;
            collectObserverList(*it, kTopLevel, out, entry.type, entry.subtype,
                                nameSpace, scalarText);
            writeObserver(out, entry);
        }
    } else {
        renderScalar(Profile::ObserverList, value, kind, scalarText);
    }
}

void NotificationConverter::collectNotificationQuery(
    const Json::Value& value, int levelIndex, SlotText& timestamp, SlotText& type,
    SlotText& subtype, SlotText& state, SlotText& pinned, SlotText& requestContext,
    SlotText& nameSpace, SlotText& scalarText) {
    const Json::ValueType kind = value.type();
    if (kind == Json::objectValue) {
        const Level* level = levelAt(kNotificationQueryLevels, levelIndex);
        if (level == nullptr) {
            return;
        }
        SlotText* const slots[] = {&timestamp, &type,           &subtype,  &state,
                                   &pinned,    &requestContext, &nameSpace};
        forEachRecognised(value, *level, document_, [&](size_t i, const Json::Value& member) {
            int action = level->actions[i];
            if (captureDirectly(Profile::NotificationQuery, member, level->next[i] != kNoLevel,
                                *slots[action])) {
                return;
            }
            SlotText text;
            collectNotificationQuery(member, level->next[i], timestamp, type, subtype, state,
                                     pinned, requestContext, nameSpace, text);
            *slots[action] = text;
        });
    } else if (kind != Json::arrayValue) {
        renderScalar(Profile::NotificationQuery, value, kind, scalarText);
    }
}

void NotificationConverter::collectNotificationPost(const Json::Value& value, int levelIndex,
                                                    SlotText& target, SlotText& content,
                                                    SlotText& requestContext,
                                                    SlotText& nameSpace, SlotText& scalarText) {
    const Json::ValueType kind = value.type();
    if (kind == Json::objectValue) {
        const Level* level = levelAt(kNotificationPostLevels, levelIndex);
        if (level == nullptr) {
            return;
        }
        SlotText* const slots[] = {&target, &content, &requestContext, &nameSpace};
        forEachRecognised(value, *level, document_, [&](size_t i, const Json::Value& member) {
            int action = level->actions[i];
            if (action == kDescend) {
                collectNotificationPost(member, level->next[i], target, content,
                                        requestContext, nameSpace, scalarText);
                return;
            }
            if (captureDirectly(Profile::NotificationPost, member, level->next[i] != kNoLevel,
                                *slots[action])) {
                return;
            }
            SlotText text;
            collectNotificationPost(member, level->next[i], target, content, requestContext,
                                    nameSpace, text);
            *slots[action] = text;
        });
    } else if (kind != Json::arrayValue) {
        renderScalar(Profile::NotificationPost, value, kind, scalarText);
    }
}
