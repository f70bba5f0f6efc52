// The trace lines of one suite message, from the type and payload as the host sees them.
#pragma once

#include <string>

#include "broker_client/pellix_message5.h"

namespace pellix {

// Logs "Source AppId", one "Target AppId" per destination (or "Broadcast"), "Msgtype" and
// "Payload". `type` and `payload` are the message's texts as NUL-terminated UTF-16: callers
// that need them anyway convert once for both, and skip converting them without a log callback.
void traceSuiteMessage(const tamsa::pellix::api5::SuiteMessage& message, const char16_t* type,
                       const char16_t* payload);

}  // namespace pellix
