// The endpoint table: names, owner changes and the list of attached endpoints.
#include "endpoint_table.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>

#include "bus_names.h"
#include "bus_support.h"
#include "wire_format.h"

namespace pellix::bus {

bool EndpointTable::load(sd_bus* bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    MessageRef reply;
    int r = sd_bus_call_method(bus, kDaemon, kDaemonPath, kDaemon, "ListNames", &error, &reply.m, "");
    sd_bus_error_free(&error);
    if (r < 0) return false;
    char** names = nullptr;
    if (sd_bus_message_read_strv(reply.m, &names) < 0) return false;
    std::vector<std::string> sorted;
    for (char** name = names; name != nullptr && *name != nullptr; ++name) {
        sorted.emplace_back(*name);
        free(*name);
    }
    free(names);
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& name : sorted) {
        if (!parseEndpointName(name)) continue;
        MessageRef ownerReply;
        sd_bus_error ownerError = SD_BUS_ERROR_NULL;
        r = sd_bus_call_method(bus, kDaemon, kDaemonPath, kDaemon, "GetNameOwner", &ownerError,
                               &ownerReply.m, "s", name.c_str());
        sd_bus_error_free(&ownerError);
        const char* owner = nullptr;
        if (r < 0 || sd_bus_message_read(ownerReply.m, "s", &owner) <= 0) continue;  // gone again
        ownerChanged(name.c_str(), owner);
    }
    return true;
}

bool EndpointTable::ownerChanged(const char* name, const char* newOwner) {
    const auto parts = parseEndpointName(name);
    if (!parts) return false;
    bool changed = false;
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = std::find_if(attached_.begin(), attached_.end(),
                           [&](const Attached& a) { return a.endpoint.GetAddress() == name; });
    if (it != attached_.end()) {
        if (newOwner != nullptr && it->owner == newOwner) return false;  // already known
        attached_.erase(it);
        changed = true;
    }
    if (newOwner != nullptr && parts->uniqueName == newOwner) {
        attached_.push_back({EndPoint(parts->appId, parts->appVersion, name), newOwner});
        changed = true;
    }
    return changed;
}

void EndpointTable::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    attached_.clear();
}

bool EndpointTable::endpointOf(const char* sender, EndPoint* endpoint) const {
    if (sender == nullptr) return false;
    std::lock_guard<std::mutex> guard(mutex_);
    for (const Attached& attached : attached_) {
        if (attached.owner == sender) {
            *endpoint = attached.endpoint;
            return true;
        }
    }
    return false;
}

bool EndpointTable::contains(const EndPoint& endpoint) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::any_of(attached_.begin(), attached_.end(),
                       [&](const Attached& a) { return a.endpoint == endpoint; });
}

std::vector<std::string> EndpointTable::owners(const std::vector<EndPoint>& destinations,
                                               std::vector<EndPoint>* gone) const {
    std::vector<std::string> found;
    std::lock_guard<std::mutex> guard(mutex_);
    for (const EndPoint& destination : destinations) {
        const auto attached = std::find_if(attached_.begin(), attached_.end(),
                                           [&](const Attached& a) { return a.endpoint == destination; });
        if (attached != attached_.end())
            found.push_back(attached->owner);
        else
            gone->push_back(destination);
    }
    return found;
}

std::unique_ptr<tamsa::pellix::api5::SuiteMessage> EndpointTable::read(sd_bus_message* m,
                                                                       const EndPoint& own) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return readSuiteMessage(m, [&](std::string_view address) -> const EndPoint* {
        if (own.GetAddress() == address) return &own;
        for (const Attached& attached : attached_)
            if (attached.endpoint.GetAddress() == address) return &attached.endpoint;
        return nullptr;
    });
}

void EndpointTable::copy(EndPoint** endpoints, size_t* count) const {
    std::lock_guard<std::mutex> guard(mutex_);
    *count = attached_.size();
    *endpoints = nullptr;
    if (attached_.empty()) return;
    *endpoints = new EndPoint[attached_.size()];
    for (size_t i = 0; i < attached_.size(); ++i) (*endpoints)[i] = attached_[i].endpoint;
}

}  // namespace pellix::bus
