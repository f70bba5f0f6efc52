// Gathers the session header once, when the file target is built.
#pragma once

#include <cstdint>
#include <string>

#include "filelog/log_header.h"

namespace pellix::platform {
class Platform;
}

namespace vovo {

// "Windows 7" and so on by major and minor version; "UNKNOWN" for anything else.
std::u16string windowsName(uint32_t major, uint32_t minor);

// Product version (when found), the library's version, OS name and version, locale, bitness and build between two
// lines of 78 asterisks.
LogHeader buildHeader(pellix::platform::Platform& platform);

}  // namespace vovo
