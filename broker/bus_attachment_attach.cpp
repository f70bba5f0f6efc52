// Attaching, on the attachment's own thread: the daemon's handshake, the subscriptions, the
// object, the endpoint name and the endpoint list, all asked for at once and answered together,
// so an attach costs a few bus messages however many endpoints the bus holds, and a daemon that
// never answers costs the deadline, not a hang.
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bus_attachment.h"
#include "bus_names.h"
#include "bus_support.h"
#include "wire_format.h"

namespace pellix::bus {

using api5::EndPoint;

namespace {

// The broker's object as introspection shows it: its interface and the one signal that
// carries every message.
const sd_bus_vtable kObjectVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_SIGNAL_WITH_NAMES(kMessageMember, kWireSignature, SD_BUS_PARAM(body), 0),
    SD_BUS_SIGNAL_WITH_NAMES(kCreditMember, "t", SD_BUS_PARAM(bytes), 0),
    SD_BUS_VTABLE_END,
};

// RequestName's answers that leave us the owner.
constexpr uint32_t kPrimaryOwner = 1;
constexpr uint32_t kAlreadyOwner = 4;

std::string replyError(sd_bus_message* m) {
    const sd_bus_error* error = sd_bus_message_get_error(m);
    if (error == nullptr) return "no answer";
    return error->message != nullptr ? error->message : error->name != nullptr ? error->name : "an error";
}

}  // namespace

void BusAttachment::threadMain(std::shared_ptr<BusAttachment> self) {
    if (self->attachInBackground()) self->run();
    self->teardown();
}

bool BusAttachment::attachInBackground() {
    std::string reason;
    const int result = attachSteps(monotonicUsec() + kAttachDeadlineUsec, &reason);
    if (result == 0) {
        ownKnown_ = true;
        EndpointTable::countChange();  // the list is answered from now on
        ready_ = true;
    } else {
        closeNow();
    }
    bool handedOver = false;
    {
        std::lock_guard<std::mutex> guard(attachMutex_);
        attachFinished_ = true;
        attachResult_ = result;
        attachReason_ = reason;
        handedOver = handedOver_;
        attachDone_.notify_all();
    }
    ownerQueries_.clear();
    // Whoever holds the attachment by now hears of its end as of a refresh: the list is there,
    // or it stays empty.
    if (handedOver) post({Event::Kind::Refreshed, nullptr});
    return result == 0 || handedOver;
}

int BusAttachment::attachSteps(uint64_t deadline, std::string* reason) {
    int error = 0;
    // The handshake: the unique name, which the endpoint name spells, comes with its answer.
    const bool handshake = processUntil(
        [&] {
            const int r = sd_bus_is_ready(bus_);
            if (r < 0) error = r;
            return r != 0;
        },
        deadline, &error);
    if (!handshake || error < 0) {
        *reason = error < 0 ? where_ + " closed the connection while attaching: " + errnoText(error)
                  : stopRequested_ ? "released while attaching to " + where_
                                   : where_ + " did not answer within " +
                                         std::to_string(kAttachDeadlineUsec / 1000000) + " s";
        return kNoBus;
    }
    {
        std::lock_guard<std::mutex> guard(busMutex_);
        const char* unique = nullptr;
        if (const int r = sd_bus_get_unique_name(bus_, &unique); r < 0) {
            *reason = where_ + " gave no unique name: " + errnoText(r);
            return kNoBus;
        }
        const std::string ownName = endpointName({appId_, appVersion_, unique, newEndpointToken()});
        if (ownName.empty()) {
            *reason = "app id and version too long for a bus name";
            return kInvalidConfig;
        }
        own_ = EndPoint(appId_, appVersion_, ownName);

        // The daemon answers in order: the subscriptions are in place before the name is taken
        // and the names are listed, so no arrival falls between the two.
        const std::string ownerRule = std::string("type='signal',sender='") + kDaemon +
                                      "',interface='" + kDaemon +
                                      "',member='NameOwnerChanged',arg0namespace='" +
                                      std::string(kEndpointPrefix) + "'";
        const std::string messageRule = std::string("type='signal',interface='") + kInterface +
                                        "',member='" + kMessageMember + "',path='" + kObjectPath + "'";
        int r = sd_bus_add_match_async(bus_, nullptr, ownerRule.c_str(), &BusAttachment::onNameOwnerChanged,
                                       &BusAttachment::onMatchInstalled, this);
        if (r >= 0)
            r = sd_bus_add_match_async(bus_, nullptr, messageRule.c_str(), &BusAttachment::onMessageSignal,
                                       &BusAttachment::onMatchInstalled, this);
        if (r >= 0) r = subscribeCredit();
        if (r < 0) {
            *reason = where_ + " refused the subscriptions: " + errnoText(r);
            return kNameRefused;
        }
        r = sd_bus_add_object_vtable(bus_, nullptr, kObjectPath, kInterface, kObjectVtable, this);
        if (r < 0) {
            *reason = "declaring the object " + std::string(kObjectPath) + " failed: " + errnoText(r);
            return kNameRefused;
        }
        r = sd_bus_request_name_async(bus_, nullptr, ownName.c_str(), 0, &BusAttachment::onNameRequested, this);
        if (r >= 0)
            r = sd_bus_call_method_async(bus_, nullptr, kDaemon, kDaemonPath, kDaemon, "ListNames",
                                         &BusAttachment::onNamesListed, this, "");
        if (r < 0) {
            *reason = where_ + " refused the endpoint name " + ownName + ": " + errnoText(r);
            return kNameRefused;
        }
        pendingReplies_ = 5;
    }
    const bool answered =
        processUntil([&] { return pendingReplies_ == 0 || stepResult_ != 0; }, deadline, &error);
    if (stepResult_ != 0) {
        *reason = stepReason_;
        return stepResult_;
    }
    if (!answered || error < 0) {
        *reason = error < 0 ? where_ + " closed the connection while attaching: " + errnoText(error)
                  : stopRequested_ ? "released while attaching to " + where_
                                   : where_ + " did not answer within " +
                                         std::to_string(kAttachDeadlineUsec / 1000000) + " s";
        return kNoBus;
    }
    reason->clear();
    return 0;
}

bool BusAttachment::processUntil(const std::function<bool()>& done, uint64_t deadline, int* error) {
    for (;;) {
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}};
        int timeoutMs = 0;
        {
            std::lock_guard<std::mutex> guard(busMutex_);
            if (!connected_) return false;
            for (;;) {
                if (done()) return true;
                if (stepResult_ != 0) return false;
                const int r = sd_bus_process(bus_, nullptr);
                if (r < 0) {
                    *error = r;
                    return false;
                }
                if (r == 0) break;
            }
            const uint64_t now = monotonicUsec();
            if (stopRequested_ || now >= deadline) return false;
            const int events = sd_bus_get_events(bus_);
            if (events < 0) {
                *error = events;
                return false;
            }
            fds[1] = {sd_bus_get_fd(bus_), static_cast<short>(events), 0};
            uint64_t until = deadline;
            uint64_t busTimeout = 0;
            if (sd_bus_get_timeout(bus_, &busTimeout) >= 0) until = std::min(until, busTimeout);
            timeoutMs = until <= now ? 0 : int(std::min<uint64_t>((until - now + 999) / 1000, 60000));
        }
        ::poll(fds, 2, timeoutMs);
        if ((fds[0].revents & POLLIN) != 0) {
            uint64_t drained = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &drained, sizeof drained);
        }
    }
}

void BusAttachment::closeNow() {
    std::lock_guard<std::mutex> guard(busMutex_);
    // Nothing was sent that must still arrive: no drain, which would wait on a daemon that
    // may never answer.
    if (bus_ != nullptr) sd_bus_close_unref(bus_);
    bus_ = nullptr;
    connected_ = false;
    ready_ = false;
}

void BusAttachment::failStep(int code, std::string reason) {
    if (stepResult_ != 0) return;
    stepResult_ = code;
    stepReason_ = std::move(reason);
}

int BusAttachment::onMatchInstalled(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<BusAttachment*>(data);
    --self->pendingReplies_;
    if (sd_bus_message_is_method_error(m, nullptr))
        self->failStep(kNameRefused, self->where_ + " refused the subscriptions: " + replyError(m));
    return 0;
}

int BusAttachment::onNameRequested(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<BusAttachment*>(data);
    --self->pendingReplies_;
    const std::string refused = self->where_ + " refused the endpoint name " + self->own_.GetAddress() + ": ";
    uint32_t answer = 0;
    if (sd_bus_message_is_method_error(m, nullptr))
        self->failStep(kNameRefused, refused + replyError(m));
    else if (sd_bus_message_read(m, "u", &answer) <= 0 || (answer != kPrimaryOwner && answer != kAlreadyOwner))
        self->failStep(kNameRefused, refused + "another connection owns it");
    return 0;
}

// The listing settles most owners by itself: a name counts when the connection it spells is on
// the bus and no other name spells that connection, which holds for every attachment, each
// owning one name. Only where two names spell one connection, one of them taken by another
// connection, is each owner asked, the questions sent together; their answers come in order
// with the owner changes, so each applies to the list as it stood. A name that spells a
// connection no longer on the bus is stale: unique names are never handed out again.
int BusAttachment::onNamesListed(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<BusAttachment*>(data);
    --self->pendingReplies_;
    char** names = nullptr;
    if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read_strv(m, &names) < 0) {
        self->failStep(kNoBus, self->where_ + " did not list its names");
        return 0;
    }
    std::unordered_set<std::string> connections;
    std::vector<std::pair<std::string, std::string>> spelled;  // endpoint name, the connection it spells
    std::unordered_map<std::string, int> spellings;
    for (char** name = names; name != nullptr && *name != nullptr; ++name) {
        if (**name == ':') {
            connections.emplace(*name);
        } else if (auto parts = parseEndpointName(*name)) {
            ++spellings[parts->uniqueName];
            spelled.emplace_back(*name, std::move(parts->uniqueName));
        }
        free(*name);
    }
    free(names);
    for (const auto& [name, connection] : spelled) {
        if (connections.count(connection) == 0) continue;
        if (spellings[connection] == 1) {
            self->endpoints_.ownerChanged(name.c_str(), connection.c_str());
            continue;
        }
        OwnerQuery& query = self->ownerQueries_.emplace_back(OwnerQuery{self, name});
        if (sd_bus_call_method_async(self->bus_, nullptr, kDaemon, kDaemonPath, kDaemon, "GetNameOwner",
                                     &BusAttachment::onOwnerReply, &query, "s", name.c_str()) >= 0)
            ++self->pendingReplies_;
    }
    return 0;
}

int BusAttachment::onOwnerReply(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* query = static_cast<OwnerQuery*>(data);
    --query->self->pendingReplies_;
    const char* owner = nullptr;
    // An error: gone again, which the owner change before this answer has said.
    if (!sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "s", &owner) > 0)
        query->self->endpoints_.ownerChanged(query->name.c_str(), owner);
    return 0;
}

}  // namespace pellix::bus
