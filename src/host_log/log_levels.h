// The log level codes: what the host's log callback receives as its first argument, what the
// file target filters on and names in each line, and what the marker files lower it to.
#pragma once

namespace pellix {

inline constexpr int kTrace = 10;
inline constexpr int kDebug = 20;
inline constexpr int kInfo = 30;
inline constexpr int kWarn = 40;
inline constexpr int kError = 50;
inline constexpr int kFatal = 60;
inline constexpr int kNone = 70;

}  // namespace pellix
