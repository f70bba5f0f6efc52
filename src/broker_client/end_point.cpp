/*
 * Builds an endpoint value from immutable texts and a native handle, both behind shared pointers.
 * One made without them reads as empty texts.
 */
#include "broker_client/broker_client.h"

namespace pellix::broker {

struct EndPoint::Texts {
    std::string appId;
    std::string appVersion;
};

namespace {

// Never destroyed, so the reference stays valid even while other statics are torn down at exit.
const std::string& emptyText() {
    static const std::string* const empty = new std::string();
    return *empty;
}

}  // namespace

EndPoint::EndPoint(std::string appId, std::string appVersion, std::shared_ptr<const Native> native)
    : texts_(std::make_shared<const Texts>(Texts{std::move(appId), std::move(appVersion)})),
      native_(std::move(native)) {}

const std::string& EndPoint::appId() const { return texts_ ? texts_->appId : emptyText(); }

const std::string& EndPoint::appVersion() const { return texts_ ? texts_->appVersion : emptyText(); }

const EndPoint::Native* EndPoint::native() const { return native_.get(); }

// Without a native side on both, texts are ignored: two such endpoints are equal, one with and one
// without are not.
bool EndPoint::operator==(const EndPoint& other) const {
    if (!native_ || !other.native_) return !native_ && !other.native_;
    return native_ == other.native_ || native_->equals(*other.native_);
}

}  // namespace pellix::broker
