// The members of a parsed JSON object as the notification payloads are read: names that differ
// only in the case of ASCII letters are one member, holding the value written last under the
// name written first, and members come in ascending order of their names with A-Z folded to
// a-z, compared as unsigned bytes (a name before every longer name that begins with it).
#pragma once

#include <string_view>
#include <vector>

namespace Json {
class Value;
}

struct FoldedMember {
    std::string_view name;    // points into the object's own storage
    const Json::Value* value;
};

// Replaces `out` with the members of `object`. `document` is the text that the object was
// parsed from; it decides which of two case variants was written first.
void listFoldedMembers(const Json::Value& object, std::string_view document,
                       std::vector<FoldedMember>& out);
