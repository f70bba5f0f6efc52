// The two listeners registered with the dispatcher. They hold nothing and reach the session
// through the process-wide session pointer.
#pragma once

#include "session/pellix_message5.h"

namespace tamsa::PellixWrapper {

// Suite messages: filtered, traced and handed to the host's message callback.
class MyMessageListener final : public tamsa::pellix::api5::IPellixMessageListener {
public:
    void OnMessage(tamsa::pellix::api5::PellixMessage* message) override;
};

// Error messages: logged, never delivered to the host.
class MyErrorMessageListener final : public tamsa::pellix::api5::IPellixMessageListener {
public:
    void OnMessage(tamsa::pellix::api5::PellixMessage* message) override;
};

}  // namespace tamsa::PellixWrapper
