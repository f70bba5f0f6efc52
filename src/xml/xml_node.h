// A shared handle to one node of an XMLParser document. The handle keeps the node's document
// alive, so it stays safe to use after its parser is gone; copying it adds a reference.
#pragma once

#include <memory>
#include <string>

#include <pugixml.hpp>

class XmlNode {
public:
    // A null handle.
    XmlNode() = default;
    // A handle to `node` of `document`; null when either is empty.
    XmlNode(std::shared_ptr<pugi::xml_document> document, pugi::xml_node node);

    bool isNull() const { return !node_; }
    explicit operator bool() const { return !isNull(); }

    // The element's name, or u"" for a null handle.
    std::u16string name() const;

    pugi::xml_node node() const { return node_; }
    const std::shared_ptr<pugi::xml_document>& document() const { return document_; }

private:
    std::shared_ptr<pugi::xml_document> document_;
    pugi::xml_node node_;
};
