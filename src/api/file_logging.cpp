#include "api/file_logging.h"

namespace pellix {

// Replaced by the file logging set-up once the logging library is in place.
HostLogCallback setUpFileLogging() { return nullptr; }

}  // namespace pellix
