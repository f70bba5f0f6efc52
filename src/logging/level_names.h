// The names of the log level codes, written into every line.
#pragma once

#include <string>

#include "host_log/log_levels.h"

namespace vovo {

// "TRACE" .. "NONE" for the seven codes; "ALL" for every other value (15, 0, -10, ...).
const char16_t* levelNameText(int level);
std::u16string levelName(int level);

}  // namespace vovo
