// The well-formedness rules of XML 1.0 that pugixml's parser lets pass, checked on the text
// before it is parsed: every character one that XML can hold, references only to the five
// predefined entities or to such characters, no "]]>" in text, no "<" in attribute values, no
// "--" inside comments.
#pragma once

#include <string_view>

namespace pugi {
class xml_node;
}

// Whether `text` keeps the rules above; the structure itself (tags, nesting, quotes) is left to
// the parser.
bool keepsXmlCharacterRules(std::u16string_view text);

// Whether every element and attribute below `node` has an XML name and no element carries two
// attributes of one name.
bool hasWellFormedNames(const pugi::xml_node& node);
