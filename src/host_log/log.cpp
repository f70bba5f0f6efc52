#include "host_log/log.h"

namespace pellix {

std::atomic<HostLogCallback>& processLogCallback() {
    static std::atomic<HostLogCallback> callback{nullptr};
    return callback;
}

}  // namespace pellix
