// The controller's view of the running applications: the endpoint names whose owner is the
// connection they spell, by app id, learnt once per connection and kept current by the owner
// changes the daemon announces. A query brings it up to date with one round trip, whose answer
// comes after every change the daemon announced before it, however many endpoints exist.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <systemd/sd-bus.h>

namespace pellix::bus {

class RunningView {
public:
    // Subscribes to the owner changes on `bus` and reads the endpoints with their owners, the
    // questions asked together. 0, or a negative errno (the view is then empty).
    // REQUIRES: the caller serialises every use of `bus`, here and in update().
    int load(sd_bus* bus, uint64_t timeoutUsec);
    // Applies every owner change announced before now. 0, or a negative errno.
    int update(sd_bus* bus);
    void clear();
    // The endpoint names of `appId`, sorted.
    std::vector<std::string> namesOf(const std::string& appId) const;

private:
    static int onOwnerChanged(sd_bus_message* m, void* self, sd_bus_error* error);
    static int onOwnerReply(sd_bus_message* m, void* query, sd_bus_error* error);
    void ownerChanged(const std::string& name, const char* newOwner);

    struct OwnerQuery {
        RunningView* view;
        std::string name;
        size_t* pending;
    };

    std::unordered_map<std::string, std::string> appOfName_;
    std::unordered_map<std::string, std::set<std::string>> namesOfApp_;
};

}  // namespace pellix::bus
