// Serialises a document as UTF-16 text straight from its nodes, byte for byte as pugixml's raw
// save without declaration writes it, for the documents this library builds: elements without
// attributes, and text.
#pragma once

#include <string>

#include <pugixml.hpp>

// Appends the children of `document` to `out`. False, with `out` holding a partial text, when
// the tree holds anything else (attributes, comments, CDATA, declarations, ...) or a name or
// text that is not well-formed UTF-8: pugixml's own writer is the reference for those.
bool appendXmlText(const pugi::xml_node& document, std::u16string& out);
