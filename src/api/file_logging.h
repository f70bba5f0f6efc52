// The library's own file logging, set up when the host gives no log callback.
#pragma once

#include "pellix/pellix_wrapper.h"

namespace pellix {

// Makes the process's file logging ready and returns the log callback that forwards to it. The
// first call creates the one default file target of the process (level 10, folder and file
// prepared), registers it under "PellixWrapper", and creates and sets up the process's Logger;
// later calls reuse both, so that repeated set-ups open no further file and write each line
// once. A target whose folder or file was refused is set up again, and one whose registration
// failed is registered again, by the next call. Safe to call from several threads at once.
HostLogCallback setUpFileLogging();

}  // namespace pellix
