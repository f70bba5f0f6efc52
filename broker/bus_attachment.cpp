// The attachment as a whole: attaching to the bus, releasing it, the endpoint table's bus
// callbacks and the lists of listeners and refresh callbacks.
#include "bus_attachment.h"

#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bus_connection.h"
#include "bus_names.h"
#include "bus_support.h"
#include "wire_format.h"

namespace pellix::bus {

using api5::EndPoint;
using api5::IPellixMessageListener;
using api5::RefreshCallback;

BusAttachment::BusAttachment(std::string appId, std::string appVersion)
    : appId_(std::move(appId)), appVersion_(std::move(appVersion)) {}

BusAttachment::~BusAttachment() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

int BusAttachment::create(const std::string& appId, const std::string& appVersion,
                          std::shared_ptr<BusAttachment>* out, std::string* reason) {
    out->reset();
    std::shared_ptr<BusAttachment> attachment(new BusAttachment(appId, appVersion));
    const int result = attachment->attach(reason);
    if (result != 0) {
        attachment->teardown();
        return result;
    }
    attachment->thread_ = std::thread(&BusAttachment::threadMain, attachment);
    *out = std::move(attachment);
    return 0;
}

namespace {

// The broker's object as introspection shows it: its interface and the one signal that
// carries every message.
const sd_bus_vtable kObjectVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_SIGNAL_WITH_NAMES(kMessageMember, kWireSignature, SD_BUS_PARAM(body), 0),
    SD_BUS_SIGNAL_WITH_NAMES(kCreditMember, "t", SD_BUS_PARAM(bytes), 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

int BusAttachment::attach(std::string* reason) {
    int error = 0;
    bus_ = openBus(&error, reason);
    if (bus_ == nullptr) return kNoBus;
    connected_ = true;
    const std::string where = "bus \"" + sessionAddress() + "\"";
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        *reason = "no wake-up descriptor: " + errnoText(-errno);
        return kNoBus;
    }

    const char* unique = nullptr;
    if (const int r = sd_bus_get_unique_name(bus_, &unique); r < 0) {
        *reason = where + " gave no unique name: " + errnoText(r);
        return kNoBus;
    }
    const std::string ownName = endpointName({appId_, appVersion_, unique, newEndpointToken()});
    if (ownName.empty()) {
        *reason = "app id and version too long for a bus name";
        return kInvalidConfig;
    }
    own_ = EndPoint(appId_, appVersion_, ownName);

    // Subscribe before taking the name and listing, so that no arrival falls between the two.
    const std::string ownerRule = std::string("type='signal',sender='") + kDaemon +
                                  "',interface='" + kDaemon +
                                  "',member='NameOwnerChanged',arg0namespace='" +
                                  std::string(kEndpointPrefix) + "'";
    const std::string messageRule = std::string("type='signal',interface='") + kInterface +
                                    "',member='" + kMessageMember + "',path='" + kObjectPath + "'";
    int r = sd_bus_add_match(bus_, nullptr, ownerRule.c_str(), &BusAttachment::onNameOwnerChanged, this);
    if (r >= 0) r = sd_bus_add_match(bus_, nullptr, messageRule.c_str(), &BusAttachment::onMessageSignal, this);
    if (r >= 0) r = subscribeCredit();
    if (r < 0) {
        *reason = where + " refused the subscriptions: " + errnoText(r);
        return kNameRefused;
    }
    r = sd_bus_add_object_vtable(bus_, nullptr, kObjectPath, kInterface, kObjectVtable, this);
    if (r < 0) {
        *reason = "declaring the object " + std::string(kObjectPath) + " failed: " + errnoText(r);
        return kNameRefused;
    }
    r = sd_bus_request_name(bus_, ownName.c_str(), 0);
    if (r < 0) {
        *reason = where + " refused the endpoint name " + ownName + ": " + errnoText(r);
        return kNameRefused;
    }
    // The initial list is not news for the refresh callbacks.
    if (!endpoints_.load(bus_)) {
        *reason = where + " did not list its names";
        return kNoBus;
    }
    reason->clear();
    ready_ = true;
    return 0;
}

void BusAttachment::release() {
    {
        std::lock_guard<std::mutex> listeners(listenersMutex_);
        messageListeners_.clear();
        errorListeners_.clear();
        refreshCallbacks_.clear();
    }
    std::unique_lock<std::mutex> state(stateMutex_);
    stopping_ = true;
    stopRequested_ = true;
    if (!thread_.joinable() || delivering_ || std::this_thread::get_id() == thread_.get_id()) {
        // The thread is inside a listener, possibly this very call's caller, or one waiting
        // for a lock that our caller holds: it ends when that returns. What was sent must not
        // wait for it: a host that exits right after this call would lose it.
        if (thread_.joinable()) thread_.detach();
        state.unlock();
        teardown();
        return;
    }
    state.unlock();
    wake();
    thread_.join();
}

// --- the endpoint table's news from the bus

int BusAttachment::onNameOwnerChanged(sd_bus_message* m, void* data, sd_bus_error*) {
    // The match's sender does not keep out a signal that another connection sends to ours
    // alone; only the daemon's own signals carry its name as their sender.
    const char* sender = sd_bus_message_get_sender(m);
    if (sender == nullptr || std::strcmp(sender, kDaemon) != 0) return 0;
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) <= 0) return 0;
    auto* self = static_cast<BusAttachment*>(data);
    if (oldOwner != nullptr && *oldOwner != '\0' && (newOwner == nullptr || *newOwner == '\0'))
        self->forgetPeer(oldOwner);
    if (self->endpoints_.ownerChanged(name, newOwner)) self->post({Event::Kind::Refreshed, nullptr});
    return 0;
}

int BusAttachment::onRefreshReply(sd_bus_message*, void* data, sd_bus_error*) {
    auto* self = static_cast<BusAttachment*>(data);
    // The bus answers in order: every change it announced before has been applied by now.
    self->refreshInProgress_ = false;
    self->post({Event::Kind::Refreshed, nullptr});
    return 0;
}

void BusAttachment::refreshEndPoints() {
    std::lock_guard<std::mutex> guard(busMutex_);
    if (!connected_) {
        post({Event::Kind::Refreshed, nullptr});
        wake();
        return;
    }
    refreshInProgress_ = true;
    const int r = sd_bus_call_method_async(bus_, nullptr, kDaemon, kDaemonPath, kDaemon, "GetId",
                                           &BusAttachment::onRefreshReply, this, "");
    if (r < 0) {
        refreshInProgress_ = false;
        post({Event::Kind::Refreshed, nullptr});
    }
    wake();
}

void BusAttachment::copyEndPoints(EndPoint** endpoints, size_t* count) { endpoints_.copy(endpoints, count); }

// --- listeners

namespace {

template <typename T>
void addOnce(std::vector<T>& list, T item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

template <typename T>
void removeItem(std::vector<T>& list, T item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

void BusAttachment::addMessageListener(IPellixMessageListener* listener) {
    if (listener == nullptr) return;
    std::lock_guard<std::mutex> guard(listenersMutex_);
    addOnce(messageListeners_, listener);
}
void BusAttachment::removeMessageListener(IPellixMessageListener* listener) {
    std::lock_guard<std::mutex> guard(listenersMutex_);
    removeItem(messageListeners_, listener);
}
void BusAttachment::addErrorListener(IPellixMessageListener* listener) {
    if (listener == nullptr) return;
    std::lock_guard<std::mutex> guard(listenersMutex_);
    addOnce(errorListeners_, listener);
}
void BusAttachment::removeErrorListener(IPellixMessageListener* listener) {
    std::lock_guard<std::mutex> guard(listenersMutex_);
    removeItem(errorListeners_, listener);
}
void BusAttachment::addRefreshCallback(RefreshCallback callback, void* context) {
    if (callback == nullptr) return;
    std::lock_guard<std::mutex> guard(listenersMutex_);
    addOnce(refreshCallbacks_, std::make_pair(callback, context));
}
void BusAttachment::removeRefreshCallback(RefreshCallback callback, void* context) {
    std::lock_guard<std::mutex> guard(listenersMutex_);
    removeItem(refreshCallbacks_, std::make_pair(callback, context));
}

}  // namespace pellix::bus
