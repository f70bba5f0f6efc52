/*
 * Records what the messaging library hands to its host and gives each test a fresh session over
 * the scripted broker. Log lines and deliveries arrive through two static callbacks, which store
 * them as UTF-8 in one process-wide recorder; a mutex guards it and its readers return copies.
 * SetUp connects through reconnect, which closes the old session, resets the scripts, applies the
 * test's own script, initializes and finally empties the records, so a test sees just what it
 * caused itself.
 */
#include "messaging_fixture.h"

#include <algorithm>
#include <cstdarg>

#include "host_log/host_text.h"
#include "util/string_utils.h"
#include "util/wide_format.h"

namespace pellix::testing {

HostRecorder& HostRecorder::get() {
    // Allocated once and never deleted, so a callback that arrives while static objects are being
    // destroyed still finds a live recorder.
    static HostRecorder* const instance = new HostRecorder();
    return *instance;
}

void HostRecorder::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.clear();
    deliveries_.clear();
}

std::vector<LogLine> HostRecorder::lines() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lines_;
}

std::vector<std::string> HostRecorder::texts() const {
    std::vector<std::string> texts;
    // The lock is taken inside lines() and not here: the mutex is not recursive, so calling
    // lines() while holding it would deadlock.
    for (const LogLine& line : lines()) texts.push_back(line.text);
    return texts;
}

bool HostRecorder::logged(const std::string& text) const {
    const std::vector<std::string> all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
}

std::vector<Delivery> HostRecorder::deliveries() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return deliveries_;
}

void HostRecorder::setHook(std::function<void(const HostMessage&)> hook) {
    std::lock_guard<std::mutex> guard(mutex_);
    hook_ = std::move(hook);
}

int PELLIX_CALL HostRecorder::onLog(int level, const PellixChar*, const PellixChar* category,
                                    const PellixChar*, const PellixChar*,
                                    const PellixChar* format, ...) {
    va_list args;
    va_start(args, format);
    // The variable arguments are valid only during this call, so the text is formatted at once,
    // and before the lock is taken.
    const std::u16string text = formatWide(ownText(format), args);
    va_end(args);
    HostRecorder& self = get();
    std::lock_guard<std::mutex> guard(self.mutex_);
    self.lines_.push_back({level, StringUtils::AsUtf8(ownText(category)), StringUtils::AsUtf8(text)});
    return 0;
}

int PELLIX_CALL HostRecorder::onMessage(HostMessage* message) {
    HostRecorder& self = get();
    std::function<void(const HostMessage&)> hook;
    {
        std::lock_guard<std::mutex> guard(self.mutex_);
        self.deliveries_.push_back({StringUtils::AsUtf8(ownText(message->type)),
                                    StringUtils::AsUtf8(ownText(message->payload)),
                                    message->appId, message->appVersion, message->broadcast});
        // A copy, so that setHook can replace the hook while this one is running.
        hook = self.hook_;
    }
    // Outside the recorder's lock: the hook may send, and sending logs.
    if (hook) hook(*message);
    return 0;
}

std::vector<std::string> addressesOf(const std::vector<api5::EndPoint>& endpoints) {
    std::vector<std::string> addresses;
    for (const api5::EndPoint& endpoint : endpoints) addresses.push_back(endpoint.GetAddress());
    return addresses;
}

std::shared_ptr<api5::SuiteMessage> suiteMessage(const std::string& type,
                                                 const std::string& payload,
                                                 const api5::EndPoint& source,
                                                 std::vector<api5::EndPoint> destinations) {
    auto message = std::make_shared<api5::SuiteMessage>(type.c_str());
    message->SetPayload(payload.c_str());
    message->SetSource(source);
    // An empty vector gives a count of zero, which makes the message a broadcast.
    message->SetDestinations(destinations.data(), destinations.size());
    return message;
}

int sendText(const std::u16string& type, const std::u16string& payload, const char* appId,
             const char* appVersion) {
    // The record borrows the texts through pointers, so they must outlive the call to sendMessage;
    // the references held by this function see to that.
    HostMessage message{hostText(type.c_str()), hostText(payload.c_str()), appId, appVersion,
                        false};
    return sendMessage(&message);
}

void MessagingTest::SetUp() {
    reconnect([] {}, &HostRecorder::onMessage);
}

void MessagingTest::TearDown() {
    // Removed before closing, because a hook may refer to locals of the test that has just ended.
    host().setHook({});
    closePellix();
}

void MessagingTest::reconnect(const std::function<void()>& script, HostMessageCallback callback) {
    closePellix();
    dispatcher().reset();
    controller().reset();
    dispatcher().setEndPoints({kSelf, kTwoV1, kTwoV2});
    // Has to stand between the resets, which would wipe its settings, and the initialization,
    // which is meant to meet them.
    script();
    initializePellix(&HostRecorder::onLog, "self", callback);
    // Forgets the calls made while connecting, so counts start at zero; the scripted endpoints
    // stay in place.
    dispatcher().clearRecords();
    host().clear();
}

}  // namespace pellix::testing
