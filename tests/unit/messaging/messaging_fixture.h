// A connected session over the scripted broker, with host callbacks that record every log line
// and every delivered message.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pellix/pellix_wrapper.h"
#include "pellix_broker/pellix_message5.h"
#include "support/scripted_broker.h"

namespace pellix::testing {

struct LogLine {
    int level = 0;
    std::string category;
    std::string text;  // formatted, UTF-8
};

// A HostMessage as the host saw it, copied to UTF-8.
struct Delivery {
    std::string type;
    std::string payload;
    std::string appId;
    std::string appVersion;
    bool broadcast = false;
};

// Process-wide, because the host callbacks are plain functions.
class HostRecorder {
public:
    static HostRecorder& get();

    void clear();
    std::vector<LogLine> lines() const;
    std::vector<std::string> texts() const;
    bool logged(const std::string& text) const;
    std::vector<Delivery> deliveries() const;
    // Runs inside the message callback, after the message is recorded; empty: nothing.
    void setHook(std::function<void(const HostMessage&)> hook);

    static int PELLIX_CALL onLog(int level, const PellixChar* module, const PellixChar* category,
                                 const PellixChar* context1, const PellixChar* context2,
                                 const PellixChar* format, ...);
    static int PELLIX_CALL onMessage(HostMessage* message);

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
    std::vector<Delivery> deliveries_;
    std::function<void(const HostMessage&)> hook_;
};

inline const api5::EndPoint kSelf{"self", "4.6.0", ":self"};
inline const api5::EndPoint kTwoV1{"app.two", "1.0", ":two-1"};
inline const api5::EndPoint kTwoV2{"app.two", "2.0", ":two-2"};

// The addresses of endpoints, which tell attachments apart.
std::vector<std::string> addressesOf(const std::vector<api5::EndPoint>& endpoints);

// A suite message as the broker delivers it.
std::shared_ptr<api5::SuiteMessage> suiteMessage(const std::string& type,
                                                 const std::string& payload,
                                                 const api5::EndPoint& source,
                                                 std::vector<api5::EndPoint> destinations = {});

// sendMessage with a record of these texts.
int sendText(const std::u16string& type, const std::u16string& payload, const char* appId,
             const char* appVersion = "");

// Connected as "self" with both recording callbacks; records cleared after the connection.
class MessagingTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Ends the fixture's session and connects anew, after `script` set up the stand-in.
    void reconnect(const std::function<void()>& script, HostMessageCallback callback);

    ScriptedDispatcher& dispatcher() { return ScriptedDispatcher::script(); }
    ScriptedController& controller() { return ScriptedController::script(); }
    HostRecorder& host() { return HostRecorder::get(); }
};

}  // namespace pellix::testing
