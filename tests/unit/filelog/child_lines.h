// The lines the concurrency tests write from several threads or processes: "child <k> line <i>"
// after the context texts a..f, so that a reader can tell each line and whether it is whole.
#pragma once

#include <regex>
#include <string>

#include "util/string_utils.h"

namespace pellix::testing {

inline std::u16string childLine(int child, int line) {
    return StringUtils::AsNative("child " + std::to_string(child) + " line " +
                                 std::to_string(line));
}

inline const std::regex& childLinePattern() {
    static const std::regex pattern(
        R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d:\d{3} \| \[INFO\] \| a \| b \| c \| d \| e \| f \| \d+ \| child (\d+) line (\d+))");
    return pattern;
}

}  // namespace pellix::testing
