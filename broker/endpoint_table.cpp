// The endpoint table: names, owner changes and the list of attached endpoints.
#include "endpoint_table.h"

#include <systemd/sd-bus.h>

#include <algorithm>

#include "bus_names.h"
#include "wire_format.h"

namespace pellix::bus {

// Parses the name, drops the entry known under it unless the report repeats what is known, and
// adds a new entry when the connection spelled in the name now owns it. Names of other shapes are
// ignored.
bool EndpointTable::ownerChanged(const char* name, const char* newOwner) {
    if (name == nullptr) return false;
    const auto parts = parseEndpointName(name);
    if (!parts) return false;
    // A parsed unique name starts with a colon, so an empty newOwner, which tells that the name
    // was given up, never matches.
    const bool owned = newOwner != nullptr && parts->uniqueName == newOwner;
    bool changed = false;
    std::lock_guard<std::mutex> guard(mutex_);
    if (const auto known = byName_.find(name); known != byName_.end()) {
        // Leaves before the snapshot is dropped or the change counted, so a repeated report costs
        // readers nothing.
        if (owned && known->second->owner == newOwner) return false;  // already known
        // An entry's owner is the connection that its name spells, so this point is reached only
        // when that connection no longer owns the name.
        eraseLocked(known->second);
        changed = true;
    }
    if (changed || owned) snapshot_.reset();
    if (owned) {
        // Both indexes hold this iterator; a list keeps it valid while other entries come and go.
        const auto entry = order_.insert(order_.end(), {EndPoint(parts->appId, parts->appVersion, name), newOwner});
        byName_.emplace(name, entry);
        byOwner_[newOwner].push_back(entry);
        changed = true;
    }
    // Counted once the change is in place, before the lock that readers of the list wait for
    // is given up.
    if (changed) countChange();
    return changed;
}

// The caller holds mutex_. The list node goes last, because the owner and the address used to
// clean the indexes are read from it.
void EndpointTable::eraseLocked(Order::iterator entry) {
    if (const auto names = byOwner_.find(entry->owner); names != byOwner_.end()) {
        auto& list = names->second;
        // The remaining names keep their order, so the front stays the oldest one, which
        // endpointOf answers.
        list.erase(std::remove(list.begin(), list.end(), entry), list.end());
        if (list.empty()) byOwner_.erase(names);
    }
    byName_.erase(entry->endpoint.GetAddress());
    order_.erase(entry);
}

// Empties the list and both indexes under one lock, so no reader meets an iterator into a cleared
// list. Counts a change even when the table was empty.
void EndpointTable::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    snapshot_.reset();
    byOwner_.clear();
    byName_.clear();
    order_.clear();
    countChange();
}

// The endpoint is assigned under the lock, since the entry may go as soon as it is released. On
// false, *endpoint is left as it was.
bool EndpointTable::endpointOf(const char* sender, EndPoint* endpoint) const {
    if (sender == nullptr) return false;
    std::lock_guard<std::mutex> guard(mutex_);
    const auto names = byOwner_.find(sender);
    if (names == byOwner_.end() || names->second.empty()) return false;
    *endpoint = names->second.front()->endpoint;
    return true;
}

bool EndpointTable::contains(const EndPoint& endpoint) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto known = byName_.find(endpoint.GetAddress());
    // A known address is not enough: the whole endpoint must compare equal to the one held.
    return known != byName_.end() && known->second->endpoint == endpoint;
}

std::vector<std::string> EndpointTable::owners(const std::vector<EndPoint>& destinations,
                                               std::vector<EndPoint>* gone) const {
    std::vector<std::string> found;
    owners(destinations, &found, gone);
    return found;
}

// With destinations A, B and C of which B is not attached, `found` gets the owners of A and C and
// `gone` gets B, so positions in `found` need not match those in `destinations`. `gone` is only
// appended to, and a repeated destination yields its owner again.
void EndpointTable::owners(const std::vector<EndPoint>& destinations, std::vector<std::string>* found,
                           std::vector<EndPoint>* gone) const {
    found->clear();
    std::lock_guard<std::mutex> guard(mutex_);
    for (const EndPoint& destination : destinations) {
        const auto known = byName_.find(destination.GetAddress());
        if (known != byName_.end() && known->second->endpoint == destination)
            found->push_back(known->second->owner);
        else
            gone->push_back(destination);
    }
}

std::unique_ptr<tamsa::pellix::api5::SuiteMessage> EndpointTable::read(sd_bus_message* m,
                                                                       const EndPoint& own,
                                                                       const EndPoint& sender,
                                                                       std::unique_ptr<SuiteMessage> into) const {
    // The lookup captures one pointer: a function object that small lives inside the
    // std::function, which would take a heap block on every message for three references.
    struct Lookup {
        const EndpointTable& table;
        const EndPoint& own;
        const EndPoint& sender;
    } const lookup{*this, own, sender};
    // Held for the whole reading, because the lookup hands out pointers to endpoints inside
    // order_. The lookup uses byName_ directly: a member that locks would block on this same
    // mutex.
    std::lock_guard<std::mutex> guard(mutex_);
    return readSuiteMessage(m, [at = &lookup](std::string_view address) -> const EndPoint* {
        // The two endpoints the caller already has are tried first, which spares a hash lookup and
        // finds them even when the table does not hold them.
        if (at->own.GetAddress() == address) return &at->own;
        if (at->sender.GetAddress() == address) return &at->sender;
        const auto known = at->table.byName_.find(address);
        return known != at->table.byName_.end() ? &known->second->endpoint : nullptr;
    }, /*keep=*/true, std::move(into));
}

std::shared_ptr<const std::vector<tamsa::pellix::api5::EndPoint>> EndpointTable::snapshot() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // Built on the first read after a change, so ten changes in a row cost one copy, not ten.
    // Readers holding an older list keep it unchanged.
    if (!snapshot_) {
        auto list = std::make_shared<std::vector<EndPoint>>();
        list->reserve(order_.size());
        for (const Attached& attached : order_) list->push_back(attached.endpoint);
        snapshot_ = std::move(list);
    }
    return snapshot_;
}

size_t EndpointTable::size() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return order_.size();
}

}  // namespace pellix::bus
