// The value classes of the message client library: endpoints and messages. Shared by the bus
// implementation and the scripted stand-in, which differ only in the dispatcher.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "pellix_broker/message_texts.h"
#include "pellix_broker/pellix_message5.h"

namespace tamsa::pellix::api5 {
namespace {

// Copies what fits and terminates it, and answers true only for the whole text. "abc" into 3 bytes
// gives n = min(3, 2) = 2, so the buffer holds "ab" and its NUL and the answer is false; 4 bytes
// take it whole. A null or zero-sized buffer is refused first, which also keeps bufferSize - 1
// from wrapping round.
bool copyText(std::string_view text, char* buffer, size_t bufferSize) {
    if (buffer == nullptr || bufferSize == 0) return false;
    const size_t n = std::min(text.size(), bufferSize - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n == text.size();
}

// The smallest buffer size for which copyText answers true; 1 for an empty text.
size_t sizeWithNul(const std::string& text) { return text.size() + 1; }

// The accessors return references, so the text that stands in for a missing one must outlive the
// call.
const std::string& emptyText() {
    static const std::string empty;
    return empty;
}

}  // namespace

EndPoint::EndPoint() = default;
// One allocation holds the three texts, and copies of the endpoint share it.
EndPoint::EndPoint(std::string appId, std::string appVersion, std::string address)
    : texts_(std::make_shared<const Texts>(
          Texts{std::move(appId), std::move(appVersion), std::move(address)})) {}
EndPoint::EndPoint(const EndPoint&) = default;
EndPoint& EndPoint::operator=(const EndPoint&) = default;
EndPoint::~EndPoint() = default;

bool EndPoint::operator==(const EndPoint& other) const {
    // Covers copies of one endpoint and two default-constructed ones without reading a text.
    // Separately built endpoints compare by content, so a default-constructed one equals one built
    // from three empty texts.
    if (texts_ == other.texts_) return true;
    return GetAddress() == other.GetAddress() && appIdText() == other.appIdText() &&
           appVersionText() == other.appVersionText();
}

size_t EndPoint::GetAppIdSize() const { return sizeWithNul(appIdText()); }
bool EndPoint::GetAppId(char* buffer, size_t bufferSize) const {
    return copyText(appIdText(), buffer, bufferSize);
}
size_t EndPoint::GetAppVersionSize() const { return sizeWithNul(appVersionText()); }
bool EndPoint::GetAppVersion(char* buffer, size_t bufferSize) const {
    return copyText(appVersionText(), buffer, bufferSize);
}
const std::string& EndPoint::GetAddress() const { return texts_ ? texts_->address : emptyText(); }
const std::string& EndPoint::appIdText() const { return texts_ ? texts_->appId : emptyText(); }
const std::string& EndPoint::appVersionText() const { return texts_ ? texts_->appVersion : emptyText(); }

PellixMessage::PellixMessage(std::string type) : type_(std::move(type)) {}
PellixMessage::~PellixMessage() = default;

size_t PellixMessage::GetTypeSize() const { return sizeWithNul(type_); }
bool PellixMessage::GetType(char* buffer, size_t bufferSize) const {
    return copyText(type_, buffer, bufferSize);
}
size_t PellixMessage::GetAppIdSize() const { return sizeWithNul(headerAppId_); }
bool PellixMessage::GetAppId(char* buffer, size_t bufferSize) const {
    return copyText(headerAppId_, buffer, bufferSize);
}
size_t PellixMessage::GetAppVersionSize() const { return sizeWithNul(headerAppVersion_); }
bool PellixMessage::GetAppVersion(char* buffer, size_t bufferSize) const {
    return copyText(headerAppVersion_, buffer, bufferSize);
}
// Changes the header texts only; a SuiteMessage keeps its source endpoint separately.
void PellixMessage::SetHeader(std::string appId, std::string appVersion) {
    headerAppId_ = std::move(appId);
    headerAppVersion_ = std::move(appVersion);
}

// A std::string must not be built from a null pointer, so null becomes the empty type.
SuiteMessage::SuiteMessage(const char* type) : PellixMessage(type != nullptr ? type : "") {}
SuiteMessage::~SuiteMessage() = default;

void SuiteMessage::SetPayload(const char* payload) {
    ::pellix::bus::MessageTexts::copyPayload(*this, payload != nullptr ? payload : "");
    // GetPayload looks at lent_ first, so a lent payload left in place would hide the text just
    // set.
    lent_ = nullptr;
}
// Unlike the other sizes, an empty payload counts 0 and not 1; five bytes give 6, with the NUL.
size_t SuiteMessage::GetPayloadSize() const {
    const size_t bytes = ::pellix::bus::MessageTexts::payloadBytes(*this);
    return bytes == 0 ? 0 : bytes + 1;
}
bool SuiteMessage::GetPayload(char* buffer, size_t bufferSize) const {
    if (lent_ == nullptr) return copyText(::pellix::bus::MessageTexts::payload(*this), buffer, bufferSize);
    if (buffer == nullptr || bufferSize == 0) return false;
    // Strictly greater, to leave room for the NUL: a lent payload of 5 bytes needs a buffer of 6.
    // It is then written straight into the caller's buffer, without a copy between.
    if (bufferSize > lent_->bytes) {
        lent_->write(lent_->context, buffer);
        buffer[lent_->bytes] = '\0';
        return true;
    }
    // Too small for all of it: what fits, as of a held payload.
    std::string whole(lent_->bytes, '\0');
    // The writer is told no limit, so it gets room for the full payload, and copyText cuts the
    // result. The answer is false here, since bufferSize is at most the payload's length.
    lent_->write(lent_->context, whole.data());
    return copyText(whole, buffer, bufferSize);
}
void SuiteMessage::SetSource(const EndPoint& source) { source_ = source; }
EndPoint SuiteMessage::GetSource() const { return source_; }
void SuiteMessage::SetDestinations(const EndPoint* destinations, size_t count) {
    // A null array counts as an empty list whatever `count` says, and assign then replaces the
    // earlier destinations with none.
    if (destinations == nullptr) count = 0;
    destinations_.assign(destinations, destinations + count);
}
size_t SuiteMessage::GetDestinationCount() const { return destinations_.size(); }
// Nothing here checks the room, so the caller must size the array by GetDestinationCount() first.
// The copied endpoints share their texts with those in the message.
void SuiteMessage::GetDestinations(EndPoint* destinations) const {
    if (destinations == nullptr) return;
    for (size_t i = 0; i < destinations_.size(); ++i) destinations[i] = destinations_[i];
}

// Set from a literal before any dynamic initialiser runs, so static objects elsewhere can already
// use it.
const char* const ErrorMessage::TYPE = "pellix.ErrorMessage";

ErrorMessage::ErrorMessage(std::string error, std::string fault)
    : PellixMessage(TYPE), error_(std::move(error)), fault_(std::move(fault)) {}
ErrorMessage::~ErrorMessage() = default;

size_t ErrorMessage::GetErrorSize() const { return sizeWithNul(error_); }
bool ErrorMessage::GetError(char* buffer, size_t bufferSize) const {
    return copyText(error_, buffer, bufferSize);
}
size_t ErrorMessage::GetFaultSize() const { return sizeWithNul(fault_); }
bool ErrorMessage::GetFault(char* buffer, size_t bufferSize) const {
    return copyText(fault_, buffer, bufferSize);
}

}  // namespace tamsa::pellix::api5
