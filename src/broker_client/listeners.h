// The two listeners registered with the dispatcher. They hold nothing and hand each message to
// the process's event target (ProcessEvents), which finds the session. One
// instance of each lives until the process ends, so that a broker thread holding a listener it
// copied never calls into freed memory.
#pragma once

#include "pellix_broker/pellix_message5.h"

namespace tamsa::PellixWrapper {

// Suite messages: filtered, traced and handed to the host's message callback.
class MyMessageListener final : public tamsa::pellix::api5::IPellixMessageListener {
public:
    static MyMessageListener& instance();
    void OnMessage(tamsa::pellix::api5::PellixMessage* message) override;
};

// Error messages: logged, never delivered to the host.
class MyErrorMessageListener final : public tamsa::pellix::api5::IPellixMessageListener {
public:
    static MyErrorMessageListener& instance();
    void OnMessage(tamsa::pellix::api5::PellixMessage* message) override;
};

}  // namespace tamsa::PellixWrapper
