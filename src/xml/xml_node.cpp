/*
 * Pairs a pugixml node with shared ownership of its document; if either is missing, both stay
 * empty.
 */
#include "xml/xml_node.h"

#include "util/string_utils.h"

XmlNode::XmlNode(std::shared_ptr<pugi::xml_document> document, pugi::xml_node node) {
    if (document && node) {
        document_ = std::move(document);
        node_ = node;
    }
}

std::u16string XmlNode::name() const {
    return node_ ? StringUtils::AsNative(node_.name()) : std::u16string();
}
