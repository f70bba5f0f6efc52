#include "xml/xml_parser.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "host_log/log_levels.h"
#include "util/string_utils.h"
#include "util/utility_diagnostics.h"
#include "xml/xml_names.h"
#include "xml/xml_text_writer.h"
#include "xml/xml_well_formed.h"

namespace {

constexpr const char16_t* kClass = u"XMLParser";
using pellix::kDebug;
using pellix::kWarn;
// The result code reported when pugixml refuses an operation (it has no codes of its own):
// the generic failure code of the Windows DOM service.
constexpr unsigned int kDomFailure = 0x80004005u;

// pugixml reports no system error of its own; errno is the nearest thing to a last-error code.
int lastError() { return errno; }

// Exactly one element at the top level, and no text beside it.
bool isSingleDocument(const pugi::xml_document& document) {
    int elements = 0;
    for (pugi::xml_node child : document.children()) {
        switch (child.type()) {
            case pugi::node_element:
                ++elements;
                break;
            case pugi::node_pcdata:
            case pugi::node_cdata:
                return false;
            default:
                break;
        }
    }
    return elements == 1;
}

// UTF-8 for pugixml, up to the first NUL; plain ASCII, the usual case, is copied as it is.
std::string utf8Of(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t unit : text) {
        if (unit == 0) {
            return out;
        }
        if (unit >= 0x80) {
            return StringUtils::AsUtf8(text);
        }
        out.push_back(static_cast<char>(unit));
    }
    return out;
}

// Sets the text of the new `element` from UTF-16 `text` (up to its first NUL): plain ASCII
// through a buffer on the stack, anything else through the codec.
bool setElementText(pugi::xml_node element, std::u16string_view text) {
    constexpr size_t kBuffer = 256;
    char buffer[kBuffer];
    size_t length = 0;
    while (length < text.size() && length < kBuffer && text[length] != 0 &&
           text[length] < 0x80) {
        buffer[length] = static_cast<char>(text[length]);
        ++length;
    }
    if (length == text.size() || text[length] == 0) {
        return length == 0 || element.append_child(pugi::node_pcdata).set_value(buffer, length);
    }
    std::string value = utf8Of(std::u16string(text));
    return value.empty() || element.append_child(pugi::node_pcdata).set_value(value.c_str());
}

std::shared_ptr<pugi::xml_document> createDocument() {
    try {
        return std::make_shared<pugi::xml_document>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Collects pugixml's native-endian UTF-16 output.
class Utf16Writer final : public pugi::xml_writer {
public:
    explicit Utf16Writer(std::u16string& out) : out_(out) {}

    void write(const void* data, size_t size) override {
        // pugixml writes whole code units in UTF-16 mode.
        size_t units = size / sizeof(char16_t);
        size_t at = out_.size();
        out_.resize(at + units);
        std::memcpy(out_.data() + at, data, units * sizeof(char16_t));
    }

private:
    std::u16string& out_;
};

}  // namespace

XMLParser::~XMLParser() {
    document.reset();
    // pugixml has no per-thread service to release; the flag never gets set.
    comInitialized = false;
}

bool XMLParser::initWithXMLString(const std::u16string& xml) {
    try {
        std::shared_ptr<pugi::xml_document> fresh = createDocument();
        if (!fresh) {
            fresh = createDocument();
        }
        if (!fresh) {
            pellix::util::reportUtilityDiagnostic(logger, kWarn, kClass,
                                                  u"Failed in MSXML create instance error:%d",
                                                  lastError());
            return false;
        }
        std::u16string_view text(xml.c_str());
        // pugixml's parser is lenient about characters, references and repeated attributes.
        if (!keepsXmlCharacterRules(text)) {
            return false;
        }
        pugi::xml_parse_result parsed =
            fresh->load_buffer(text.data(), text.size() * sizeof(char16_t),
                               pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf16);
        if (!parsed || !isSingleDocument(*fresh) || !hasWellFormedNames(*fresh)) {
            return false;
        }
        document = std::move(fresh);
        return true;
    } catch (const std::exception&) {
        pellix::util::reportUtilityDiagnostic(
            logger, kWarn, kClass, u"Caught exception in ... initWithXMLString. error:%d",
            lastError());
        return false;
    }
}

bool XMLParser::getRootNode(XmlNode& root) {
    if (!document) {
        pellix::util::reportUtilityDiagnostic(logger, kDebug, kClass,
                                              u"getRootNode ... XMLParser not Initialized ...");
        return false;
    }
    root = XmlNode(document, document->document_element());
    return true;
}

bool XMLParser::addChildToNode(const std::u16string& name, const std::u16string& text,
                               XmlNode parent) {
    if (!parent) {
        pellix::util::reportUtilityDiagnostic(logger, kDebug, kClass,
                                              u"addChildToNode ... node is null!");
        return false;
    }
    if (!document) {
        pellix::util::reportUtilityDiagnostic(logger, kDebug, kClass,
                                              u"addChildToNode ... XMLParser not Initialized ...");
        return false;
    }
    try {
        pugi::xml_node element;
        if (isXmlName(name)) {
            element = parent.node().append_child(utf8Of(name).c_str());
        }
        if (element && !setElementText(element, text)) {
            // The element must not show up half made.
            parent.node().remove_child(element);
            element = pugi::xml_node();
        }
        if (!element) {
            pellix::util::reportUtilityDiagnostic(
                logger, kWarn, kClass,
                u"Caught exception in ... addChildToNode. com error:%x  system error:%d",
                kDomFailure, lastError());
            return false;
        }
        return true;
    } catch (const std::exception&) {
        pellix::util::reportUtilityDiagnostic(
            logger, kWarn, kClass, u"Caught exception in ... addChildToNode. error:%d",
            lastError());
        return false;
    }
}

bool XMLParser::addChildToNode(XmlNode newNode, XmlNode parent) {
    if (!parent || !newNode) {
        pellix::util::reportUtilityDiagnostic(logger, kDebug, kClass,
                                              u"addChildToNode ... newNode or node is null!");
        return false;
    }
    if (!document) {
        pellix::util::reportUtilityDiagnostic(logger, kDebug, kClass,
                                              u"addChildToNode ... XMLParser not Initialized ...");
        return false;
    }
    try {
        // pugixml moves nodes only within one document; a node of another one is copied.
        // append_move refuses the parent itself and its ancestors.
        pugi::xml_node appended = newNode.node().root() == parent.node().root()
                                      ? parent.node().append_move(newNode.node())
                                      : parent.node().append_copy(newNode.node());
        if (!appended) {
            pellix::util::reportUtilityDiagnostic(
                logger, kWarn, kClass,
                u"Caught exception in ... addChildToNode. com error:%x  system error:%d",
                kDomFailure, lastError());
            return false;
        }
        return true;
    } catch (const std::exception&) {
        pellix::util::reportUtilityDiagnostic(
            logger, kWarn, kClass, u"Caught exception in ... addChildToNode. error:%d",
            lastError());
        return false;
    }
}

bool XMLParser::getXMLString(std::u16string& out) {
    if (!document) {
        pellix::util::reportUtilityDiagnostic(logger, kDebug, kClass,
                                              u"getXMLString ... XMLParser not Initialized ...");
        return false;
    }
    try {
        std::u16string text;
        // The direct writer gives the same text for the documents built here; pugixml's own
        // writer serves every other one.
        if (!appendXmlText(*document, text)) {
            text.clear();
            Utf16Writer writer(text);
            document->save(writer, PUGIXML_TEXT(""),
                           pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf16);
            text.resize(std::u16string_view(text.c_str()).size());
            makeWellFormed(text);
        }
        out.swap(text);
        return true;
    } catch (const std::exception&) {
        pellix::util::reportUtilityDiagnostic(
            logger, kWarn, kClass, u"Caught exception in ... getXMLString. error:%d",
            lastError());
        return false;
    }
}
