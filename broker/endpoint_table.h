// The endpoint table: the endpoints attached to the bus as its names show them, read once at
// attach and kept current by the bus's owner changes. Every member takes the table's own lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "broker_client/pellix_message5.h"

struct sd_bus;
struct sd_bus_message;

namespace pellix::bus {

class EndpointTable {
public:
    using EndPoint = tamsa::pellix::api5::EndPoint;
    using SuiteMessage = tamsa::pellix::api5::SuiteMessage;

    // Lists the bus's names and enters every endpoint name, in name order. False when the bus
    // does not answer. REQUIRES: the caller serialises every use of `bus`.
    bool load(sd_bus* bus);
    // Applies an owner change of a bus name: a name counts only while the connection that it
    // names owns it. True when the list changed.
    bool ownerChanged(const char* name, const char* newOwner);
    void clear();

    // The endpoint that the connection with unique name `sender` owns; false for none.
    bool endpointOf(const char* sender, EndPoint* endpoint) const;
    bool contains(const EndPoint& endpoint) const;
    // The owning connection of each destination that is attached, in order; the others go to
    // `gone`.
    std::vector<std::string> owners(const std::vector<EndPoint>& destinations,
                                    std::vector<EndPoint>* gone) const;
    // Reads a message signal's body; its endpoints that the table (or `own`) holds share their
    // texts. Null for a body that does not follow the format.
    std::unique_ptr<SuiteMessage> read(sd_bus_message* m, const EndPoint& own) const;
    // A copy of the list in an array of its own (null when empty), freed with delete[].
    void copy(EndPoint** endpoints, size_t* count) const;

private:
    struct Attached {
        EndPoint endpoint;
        std::string owner;  // unique name of the connection that owns the endpoint name
    };

    mutable std::mutex mutex_;
    std::vector<Attached> attached_;
};

}  // namespace pellix::bus
