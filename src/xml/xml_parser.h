// One XML document, loaded from text, extended with elements and serialised back to text. No
// operation throws (except getRootNode, see there); each answers true or false and reports what
// went wrong as a utility diagnostic of class "XMLParser". One thread at a time; not copyable.
#pragma once

#include <memory>
#include <string>

#include "xml/xml_node.h"

namespace vovo {
class AbstractLogger;
}

class XMLParser {
public:
    XMLParser() = default;
    ~XMLParser();
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    // Parses `xml` (up to its first NUL) into a new document that replaces the current one.
    // False, with the current document kept, when the text is not one well-formed document.
    bool initWithXMLString(const std::u16string& xml);
    // Replaces `root` with the document's root element. False, `root` untouched, without a
    // document.
    bool getRootNode(XmlNode& root);
    // Appends an element `name` holding exactly `text` as the last child of `parent`. False when
    // parent is null, without a document, or for a name that is not an XML name.
    bool addChildToNode(const std::u16string& name, const std::u16string& text, XmlNode parent);
    // Appends `newNode` as the last child of `parent`. A node of another parser's document is
    // copied in (that document is left as it was); a node of the same document moves. False
    // for a null handle, without a document, or when the node is `parent` or one of its
    // ancestors.
    bool addChildToNode(XmlNode newNode, XmlNode parent);
    // Replaces `out` with the document as UTF-16 text: no declaration is added, no whitespace
    // between elements, no line end after the root. False, `out` untouched, without a document.
    bool getXMLString(std::u16string& out);

    // First route for this parser's diagnostics; not owned.
    vovo::AbstractLogger* logger = nullptr;

private:
    std::shared_ptr<pugi::xml_document> document;
    // Kept for the COM-based DOM of the original platform; pugixml needs no per-thread set-up,
    // so it stays false.
    bool comInitialized = false;
};
