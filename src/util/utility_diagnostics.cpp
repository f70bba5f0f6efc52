/*
 * Defines the storage for both report hooks, which start null.
 */
#include "util/utility_diagnostics.h"

namespace pellix::util {

HostLogCallback utilityLogCallback = nullptr;
vovo::AbstractLogger* utilityLogger = nullptr;

}  // namespace pellix::util
