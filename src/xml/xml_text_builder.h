// Writes the text of a small document of elements and element texts directly, unit for unit
// as XMLParser::getXMLString serialises the same document built with XMLParser (raw, no
// declaration, empty elements as <name/>, text escaped as pugixml escapes it). For documents
// whose element names are known ASCII XML names.
#pragma once

#include <string>
#include <string_view>

#include "xml/utf16_sink.h"
#include "xml/xml_tag.h"

class XmlTextBuilder {
public:
    // Appends to `out`, which must outlive the builder; `out` holds the text written so far
    // once the builder is gone.
    explicit XmlTextBuilder(std::u16string& out) : sink_(out) {}
    XmlTextBuilder(const XmlTextBuilder&) = delete;
    XmlTextBuilder& operator=(const XmlTextBuilder&) = delete;

    // Starts element `name`; its children follow until close(name).
    void open(const XmlTag& name);
    void close(const XmlTag& name);
    // An element holding `text` up to its first NUL; what XML cannot hold (a lone surrogate, a
    // control character other than tab, line feed and carriage return, U+FFFE, U+FFFF) becomes
    // U+FFFD, as in XMLParser::addChildToNode.
    void element(const XmlTag& name, std::u16string_view text);
    // The same element for UTF-8 `text`, as element() writes the text's UTF-16 conversion
    // (each invalid sequence U+FFFD, up to the first NUL); plain ASCII is escaped straight
    // into the output.
    void elementUtf8(const XmlTag& name, std::string_view text);

private:
    // Writes "<name>" (closing an open start tag first) or, for an empty text, "<name/>":
    // answers the cursor, or null when the element is complete.
    char16_t* startElement(const XmlTag& name, bool empty, size_t textUnits);
    void endElement(const XmlTag& name, char16_t* to);

    Utf16Sink sink_;
    // The UTF-16 form of a text that is not plain ASCII, reused from one element to the next.
    std::u16string wide_;
    // An open start tag whose ">" or "/>" is not yet written.
    bool startTagOpen_ = false;
};
