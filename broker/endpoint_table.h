// The endpoint table: the endpoints attached to the bus as their names show them, learnt while
// attaching and kept current by the bus's owner changes. Indexed by name and by owning
// connection, so an owner change, a lookup and a send cost what they touch, not the size of the
// bus. Every member takes the table's own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pellix_broker/pellix_message5.h"

struct sd_bus_message;

namespace pellix::bus {

class EndpointTable {
public:
    using EndPoint = tamsa::pellix::api5::EndPoint;
    using SuiteMessage = tamsa::pellix::api5::SuiteMessage;

    // Applies an owner change of a bus name: a name counts only while the connection that it
    // names owns it. True when the list changed. O(1).
    bool ownerChanged(const char* name, const char* newOwner);
    void clear();

    // The endpoint that the connection with unique name `sender` owns (the one it took first
    // when it owns several); false for none.
    bool endpointOf(const char* sender, EndPoint* endpoint) const;
    bool contains(const EndPoint& endpoint) const;
    // The owning connection of each destination that is attached, in order; the others go to
    // `gone`.
    std::vector<std::string> owners(const std::vector<EndPoint>& destinations,
                                    std::vector<EndPoint>* gone) const;
    // The same into `found`, which is emptied first and keeps its room.
    void owners(const std::vector<EndPoint>& destinations, std::vector<std::string>* found,
                std::vector<EndPoint>* gone) const;
    // Reads a message signal's body; its endpoints that the table (or `own`, or `sender`, which
    // the caller has looked up already) holds share their texts, and its payload stays in the
    // signal, which the message keeps: it is destroyed under the connection's lock. Null for a
    // body that does not follow the format. `into` as for readSuiteMessage.
    std::unique_ptr<SuiteMessage> read(sd_bus_message* m, const EndPoint& own, const EndPoint& sender,
                                       std::unique_ptr<SuiteMessage> into = nullptr) const;
    // The list as it stands, in arrival order: the same object until the list next changes, so
    // that readers between two changes share one copy.
    std::shared_ptr<const std::vector<EndPoint>> snapshot() const;
    size_t size() const;

    // Every table's changes and the dispatcher's attaches and detaches, counted in one number
    // for the process: what the list that GetEndPoints answers has gone through.
    static uint64_t changes() { return changes_.load(std::memory_order_acquire); }
    static void countChange() { changes_.fetch_add(1, std::memory_order_acq_rel); }

private:
    static inline std::atomic<uint64_t> changes_{0};

    struct Attached {
        EndPoint endpoint;
        std::string owner;  // unique name of the connection that owns the endpoint name
    };
    using Order = std::list<Attached>;
    // Lets a name be looked up as a view, without a string made for it.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    template <typename T>
    using ByName = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

    void eraseLocked(Order::iterator entry);

    mutable std::mutex mutex_;
    mutable std::shared_ptr<const std::vector<EndPoint>> snapshot_;  // null once stale
    Order order_;  // arrival order, which the list keeps
    ByName<Order::iterator> byName_;
    // Each owner's names, oldest first; a connection of ours owns one.
    ByName<std::vector<Order::iterator>> byOwner_;
};

}  // namespace pellix::bus
