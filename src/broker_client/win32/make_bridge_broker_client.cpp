// The factory of the Windows build: the broker is reached through the bridge.
#include "broker_client/win32/bridge_broker_client.h"

namespace pellix::broker {

std::unique_ptr<BrokerClient> makeBrokerClient() { return std::make_unique<BridgeBrokerClient>(); }

}  // namespace pellix::broker
