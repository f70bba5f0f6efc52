#include "api/file_logging.h"

#include <mutex>

#include "filelog/log_target_default.h"
#include "host_log/log_levels.h"
#include "logging/forward_to_logger.h"
#include "logging/log_target_registry.h"
#include "logging/logger.h"

namespace pellix {
namespace {

// Written only under the lock below. Never freed: the registry keeps the target, and log calls
// may come until the process ends.
struct FileLogging {
    vovo::LogTargetDefault* target = nullptr;
    bool registered = false;
    vovo::Logger* logger = nullptr;
};

}  // namespace

HostLogCallback setUpFileLogging() {
    static std::mutex lock;
    static FileLogging state;
    std::lock_guard<std::mutex> guard(lock);
    if (state.target == nullptr) {
        state.target = new vovo::LogTargetDefault();
        state.target->setLogLevel(kTrace);
        state.target->initDefaultLogFile();
    } else if (!state.target->enabled) {
        // Its folder or file was refused before; it may have been put right since.
        state.target->initDefaultLogFile();
    }
    if (!state.registered) {
        state.registered = vovo::LogTargetRegistry::instance().addTarget(state.target);
    }
    if (state.logger == nullptr) {
        state.logger = new vovo::Logger();
        state.logger->setUp();
    }
    vovo::setProcessLogger(state.logger);
    return &vovo::forwardToLogger;
}

}  // namespace pellix
