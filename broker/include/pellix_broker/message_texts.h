// Our own reading of the message classes, which on Linux are our own: the texts as they are
// held, without the copies that the public Size/Get pairs make on every send and delivery. The
// bus library and the direct client use it; the bridge, whose libraries are another's, cannot.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pellix_broker/pellix_message5.h"

namespace pellix::bus {

// A payload lent to a message by a sender that writes it itself, straight into the bus
// message's buffer, so that it is neither converted nor copied anywhere else first. `write`
// puts exactly `bytes` bytes of UTF-8 without a NUL at `out`.
struct LentText {
    size_t bytes = 0;
    void (*write)(const void* context, char* out) = nullptr;
    const void* context = nullptr;
};

class MessageTexts {
public:
    using EndPoint = tamsa::pellix::api5::EndPoint;
    using PellixMessage = tamsa::pellix::api5::PellixMessage;
    using SuiteMessage = tamsa::pellix::api5::SuiteMessage;

    static const std::string& appId(const EndPoint& endpoint) { return endpoint.appIdText(); }
    static const std::string& appVersion(const EndPoint& endpoint) { return endpoint.appVersionText(); }
    static const std::string& type(const PellixMessage& message) { return message.type_; }
    // The payload as held or kept in place; a lent one is neither (see lentPayload).
    static std::string_view payload(const SuiteMessage& message) {
        return message.keeper_ ? message.kept_ : std::string_view(message.payload_);
    }
    static const LentText* lentPayload(const SuiteMessage& message) { return message.lent_; }
    // The payload's bytes without a NUL, lent, kept or held, and their writing to `out`. A held
    // payload ends at its first NUL, as a reader of the bus message sees it.
    static size_t payloadBytes(const SuiteMessage& message) {
        if (message.lent_ != nullptr) return message.lent_->bytes;
        return message.keeper_ ? message.kept_.size() : std::strlen(message.payload_.c_str());
    }
    static void writePayload(const SuiteMessage& message, char* out) {
        if (message.lent_ != nullptr) message.lent_->write(message.lent_->context, out);
        else std::memcpy(out, payload(message).data(), payloadBytes(message));
    }
    // Lends `text` until lend(message, nullptr); the caller keeps it alive meanwhile.
    static void lend(SuiteMessage& message, const LentText* text) { message.lent_ = text; }
    static const EndPoint& source(const SuiteMessage& message) { return message.source_; }
    static const std::vector<EndPoint>& destinations(const SuiteMessage& message) {
        return message.destinations_;
    }
    // For the reader of a body, which fills a message in place: a copy of the payload, or the
    // payload where it lies, with what keeps it there.
    static void copyPayload(SuiteMessage& message, std::string_view payload) {
        message.payload_.assign(payload);
        message.keeper_.reset();
        message.kept_ = {};
    }
    static void keepPayload(SuiteMessage& message, std::shared_ptr<const void> keeper, std::string_view payload) {
        message.keeper_ = std::move(keeper);
        message.kept_ = payload;
    }
    static std::vector<EndPoint>& destinations(SuiteMessage& message) { return message.destinations_; }
    // For a sender that fills one message anew for each send: its texts keep their room.
    static std::string& type(PellixMessage& message) { return message.type_; }
    // Empties a message for a reader that fills it anew, its texts' and list's room kept; what
    // kept its payload in place goes. A lent payload is its lender's to take back.
    static void empty(SuiteMessage& message) {
        message.type_.clear();
        message.headerAppId_.clear();
        message.headerAppVersion_.clear();
        message.payload_.clear();
        message.keeper_.reset();
        message.kept_ = {};
        message.source_ = EndPoint();
        message.destinations_.clear();
    }
};

}  // namespace pellix::bus
