/*
 * Keeps two maps in step, from endpoint name to app id and from app id to its names, fed by the
 * bus daemon. Both the owner-change signals and the answers to the first owner queries end in
 * ownerChanged, so one rule decides what counts as running. load() must succeed on a connection
 * before update() can keep the view current, and namesOf() reads only the maps, without asking the
 * bus.
 */
#include "running_view.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "bus_names.h"
#include "bus_support.h"

namespace pellix::bus {


int RunningView::load(sd_bus* bus, uint64_t timeoutUsec) {
    clear();
    const std::string rule = std::string("type='signal',sender='") + kDaemon + "',interface='" + kDaemon +
                             "',member='NameOwnerChanged',arg0namespace='" + std::string(kEndpointPrefix) + "'";
    // Subscribed before the names are listed: an endpoint that appears between the two steps is
    // then announced, not missed. The handler keeps `this`, so the view must stay in place while
    // the connection can still dispatch.
    int r = sd_bus_add_match(bus, nullptr, rule.c_str(), &RunningView::onOwnerChanged, this);
    if (r < 0) return r;
    Call listing;
    r = sd_bus_call_method(bus, kDaemon, kDaemonPath, kDaemon, "ListNames", &listing.error, &listing.reply, "");
    if (r < 0) return r;
    char** names = nullptr;
    if ((r = sd_bus_message_read_strv(listing.reply, &names)) < 0) return r;
    // Asked together; each answer applies in order with the changes around it.
    std::deque<OwnerQuery> queries;
    size_t pending = 0;
    for (char** name = names; name != nullptr && *name != nullptr; ++name) {
        if (parseEndpointName(*name)) {
            // The callback gets the address of this element, and a deque leaves its elements in
            // place as it grows at the end. Only a call that was accepted counts as pending, or
            // the loop below would wait for an answer that cannot come.
            OwnerQuery& query = queries.emplace_back(OwnerQuery{this, *name, &pending});
            if (sd_bus_call_method_async(bus, nullptr, kDaemon, kDaemonPath, kDaemon, "GetNameOwner",
                                         &RunningView::onOwnerReply, &query, "s", *name) >= 0)
                ++pending;
        }
        // The list from sd-bus belongs to the caller: each string is freed, then the array.
        std::free(*name);
    }
    std::free(names);
    // One deadline for the answers together, not one for each.
    const uint64_t deadline = monotonicUsec() + timeoutUsec;
    while (pending > 0) {
        r = sd_bus_process(bus, nullptr);
        if (r < 0) break;
        // Something was handled, so look at `pending` and the queue again before sleeping.
        if (r > 0) continue;
        const uint64_t now = monotonicUsec();
        if (now >= deadline) {
            r = -ETIMEDOUT;
            break;
        }
        r = sd_bus_wait(bus, deadline - now);
        if (r < 0) break;
    }
    if (r < 0) {
        // A half-read view must not pass for a full one. Unanswered calls still point at `queries`
        // and `pending`, which end with this function, so the connection must not be dispatched
        // again.
        clear();
        return r;  // the caller closes the connection, and the queries' callbacks with it
    }
    return 0;
}

// The answer's content is unused; only its place in the stream matters. The blocking call leaves
// signals that arrive before its answer in the queue, and the loop then hands them to
// onOwnerChanged.
int RunningView::update(sd_bus* bus) {
    Call ping;
    int r = sd_bus_call_method(bus, kDaemon, kDaemonPath, kDaemon, "GetId", &ping.error, &ping.reply, "");
    // What came before the answer waits in the connection: apply it.
    while (r >= 0 && (r = sd_bus_process(bus, nullptr)) > 0) {
    }
    return r < 0 ? r : 0;
}

void RunningView::clear() {
    appOfName_.clear();
    namesOfApp_.clear();
}

std::vector<std::string> RunningView::namesOf(const std::string& appId) const {
    const auto names = namesOfApp_.find(appId);
    return names == namesOfApp_.end() ? std::vector<std::string>()
                                      : std::vector<std::string>(names->second.begin(), names->second.end());
}

// Removes the name first and adds it again if it still counts, so hearing the same owner twice,
// from a signal and from a query, changes nothing.
void RunningView::ownerChanged(const std::string& name, const char* newOwner) {
    const auto parts = parseEndpointName(name);
    if (!parts) return;
    if (const auto known = appOfName_.find(name); known != appOfName_.end()) {
        // An app id with no names left is dropped, so the map holds running applications only.
        // `known` is erased last because its app id is still needed for that.
        auto& names = namesOfApp_[known->second];
        names.erase(name);
        if (names.empty()) namesOfApp_.erase(known->second);
        appOfName_.erase(known);
    }
    // Any connection may take a name that spells another one: only the one it spells counts.
    if (newOwner == nullptr || parts->uniqueName != newOwner) return;
    appOfName_.emplace(name, parts->appId);
    namesOfApp_[parts->appId].insert(name);
}

int RunningView::onOwnerChanged(sd_bus_message* m, void* data, sd_bus_error*) {
    const char* name = nullptr;
    const char* newOwner = nullptr;
    if (!readOwnerChange(m, &name, &newOwner)) return 0;
    static_cast<RunningView*>(data)->ownerChanged(name, newOwner);
    return 0;
}

int RunningView::onOwnerReply(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* query = static_cast<OwnerQuery*>(data);
    // Counted before the answer is looked at, since an error is an answer too and load() waits for
    // this to reach 0.
    --*query->pending;
    const char* owner = nullptr;
    // An error: gone again, as the change before this answer has said.
    if (!sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "s", &owner) > 0)
        query->view->ownerChanged(query->name, owner);
    return 0;
}

}  // namespace pellix::bus
