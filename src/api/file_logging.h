// The library's own file logging, set up when the host gives no log callback.
#pragma once

#include "pellix/pellix_wrapper.h"

namespace pellix {

// Creates the default file target (level 10, folder and file prepared), registers it under
// "PellixWrapper", creates and sets up the process's Logger, and returns the log callback that
// forwards to it. Each call adds a further target and Logger; the earlier ones stay.
HostLogCallback setUpFileLogging();

}  // namespace pellix
