// The message dispatcher handed to the host: one object per process that lives until the process
// ends. Each GetInstance attaches it to the bus anew and ReleaseInstance detaches it; a call that
// another thread is still making when it is released finishes on the attachment it started on.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "bus_attachment.h"
#include "pellix_broker/pellix_message5.h"

namespace pellix::bus {

class BusDispatcher final : public api5::IPellixMessageDispatcher {
public:
    // The process's dispatcher, never freed.
    static BusDispatcher& instance();

    // The static operations of the interface.
    int setConfig(const char* appId, const char* appVersion);
    int attach();
    void detach();
    // Why the last attach failed, in one line; "" after one that succeeded.
    std::string lastError();

    // Detached, it has no endpoints, an empty own endpoint, is not ready, sends nothing and
    // calls no listener.
    void Send(api5::SuiteMessage* message) override;
    // See BusAttachment::awaitSendRoom; nothing when detached.
    void awaitSendRoom(size_t bodyBytes, const api5::EndPoint* destinations, size_t count);
    void AddMessageListener(api5::IPellixMessageListener* listener) override;
    void RemoveMessageListener(api5::IPellixMessageListener* listener) override;
    void AddErrorListener(api5::IPellixMessageListener* listener) override;
    void RemoveErrorListener(api5::IPellixMessageListener* listener) override;
    void AddRefreshCallback(api5::RefreshCallback callback, void* context) override;
    void RemoveRefreshCallback(api5::RefreshCallback callback, void* context) override;
    void RefreshEndPoints() override;
    bool IsRefreshInProgress() override;
    api5::EndPoint GetOwnEndPoint() override;
    bool IsReady() override;
    void GetEndPoints(api5::EndPoint** endpoints, size_t* count) override;
    void ReleaseEndPoints(api5::EndPoint* endpoints) override;

private:
    BusDispatcher() = default;
    ~BusDispatcher() override = default;

    std::shared_ptr<BusAttachment> current();

    // Serialises setConfig, attach and detach; held while attaching.
    std::mutex configMutex_;
    bool configured_ = false;
    std::string appId_;
    std::string appVersion_;

    std::mutex lastErrorMutex_;
    std::string lastError_;

    // The lists handed out by GetEndPoints and not given back yet, by their first element: a
    // list is shared by every caller until it changes, so a send costs no copy of it.
    struct HandedOut {
        std::shared_ptr<const std::vector<api5::EndPoint>> list;
        size_t holders = 0;
    };
    std::mutex handedOutMutex_;
    std::unordered_map<const api5::EndPoint*, HandedOut> handedOut_;

    // Guards only the pointer: every call works on its own copy.
    std::mutex currentMutex_;
    std::shared_ptr<BusAttachment> current_;
};

}  // namespace pellix::bus
