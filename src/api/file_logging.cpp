#include "api/file_logging.h"

#include "filelog/log_target_default.h"
#include "logging/forward_to_logger.h"
#include "logging/log_target_registry.h"
#include "logging/logger.h"

namespace pellix {

HostLogCallback setUpFileLogging() {
    // Never freed: the registry keeps the target, and log calls may come until the process ends.
    auto* target = new vovo::LogTargetDefault();
    target->setLogLevel(10);
    target->initDefaultLogFile();
    vovo::LogTargetRegistry::instance().addTarget(target);
    auto* logger = new vovo::Logger();
    logger->setUp();
    vovo::setProcessLogger(logger);
    return &vovo::forwardToLogger;
}

}  // namespace pellix
