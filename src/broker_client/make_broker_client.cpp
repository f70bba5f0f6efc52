// The factory of the direct client, in a file of its own: a build that reaches the broker
// through another implementation links that one's factory and none of the direct client.
#include "broker_client/direct_broker_client.h"

namespace pellix::broker {

std::unique_ptr<BrokerClient> makeBrokerClient() { return std::make_unique<DirectBrokerClient>(); }

}  // namespace pellix::broker
