// Writes the text of a small document of elements and element texts directly, unit for unit
// as XMLParser::getXMLString serialises the same document built with XMLParser (raw, no
// declaration, empty elements as <name/>, text escaped as pugixml escapes it). For documents
// whose element names are known ASCII XML names.
#pragma once

#include <string>
#include <string_view>

#include "xml/utf16_sink.h"

class XmlTextBuilder {
public:
    // Appends to `out`, which must outlive the builder; `out` holds the text written so far
    // once the builder is gone.
    explicit XmlTextBuilder(std::u16string& out) : sink_(out) {}
    XmlTextBuilder(const XmlTextBuilder&) = delete;
    XmlTextBuilder& operator=(const XmlTextBuilder&) = delete;

    // Starts element `name`; its children follow until close(name).
    void open(std::string_view name);
    void close(std::string_view name);
    // An element holding `text` up to its first NUL; what XML cannot hold (a lone surrogate, a
    // control character other than tab, line feed and carriage return, U+FFFE, U+FFFF) becomes
    // U+FFFD, as in XMLParser::addChildToNode.
    void element(std::string_view name, std::u16string_view text);

private:
    Utf16Sink sink_;
    // An open start tag whose ">" or "/>" is not yet written.
    bool startTagOpen_ = false;
};
