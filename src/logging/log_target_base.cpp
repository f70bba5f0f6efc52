#include "logging/log_target_base.h"

namespace vovo {

LogTargetBase::LogTargetBase() = default;

LogTargetBase::~LogTargetBase() {
    std::lock_guard<std::mutex> guard(registrationLock);
    registrationCount = 0;
}

}  // namespace vovo
