// A fixture for tests that drive the exported functions through the scripted broker: a clean
// stand-in, captured log lines, and a Platform whose sleeps return at once and are counted.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "log_capture.h"
#include "pellix/pellix_wrapper.h"
#include "platform/platform.h"
#include "scripted_broker.h"

namespace pellix::testing {

class InstantSleepPlatform : public platform::Platform {
public:
    void sleepMs(uint32_t milliseconds) override {
        std::lock_guard<std::mutex> guard(mutex_);
        sleeps_.push_back(milliseconds);
    }
    std::vector<uint32_t> sleeps() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return sleeps_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<uint32_t> sleeps_;
};

class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        closePellix();
        ScriptedDispatcher::script().reset();
        ScriptedController::script().reset();
        LogCapture::instance().clear();
    }
    void TearDown() override {
        closePellix();
        ScriptedDispatcher::script().reset();
        ScriptedController::script().reset();
    }

    // Connects as `appId` with the capturing log callback; clears what connecting recorded.
    int connect(const char* appId = "self", HostMessageCallback callback = nullptr) {
        const int result = initializePellix(&LogCapture::callback, appId, callback);
        ScriptedDispatcher::script().clearRecords();
        LogCapture::instance().clear();
        return result;
    }

    static LogCapture& log() { return LogCapture::instance(); }
    static ScriptedDispatcher& dispatcher() { return ScriptedDispatcher::script(); }
    static ScriptedController& controller() { return ScriptedController::script(); }

    InstantSleepPlatform platform_;
    platform::ScopedPlatform scopedPlatform_{platform_};
};

}  // namespace pellix::testing
