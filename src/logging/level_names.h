// The log level codes and the names written into every line.
#pragma once

#include <string>

namespace vovo {

inline constexpr int kLevelTrace = 10;
inline constexpr int kLevelDebug = 20;
inline constexpr int kLevelInfo = 30;
inline constexpr int kLevelWarn = 40;
inline constexpr int kLevelError = 50;
inline constexpr int kLevelFatal = 60;
inline constexpr int kLevelNone = 70;

// "TRACE" .. "NONE" for the seven codes; "ALL" for every other value (15, 0, -10, ...).
const char16_t* levelNameText(int level);
std::u16string levelName(int level);

}  // namespace vovo
