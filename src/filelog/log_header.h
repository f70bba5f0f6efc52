// The block of environment lines written at the top of a rolled-over log file.
#pragma once

#include <map>
#include <string>

namespace vovo {

struct LogHeader {
    std::u16string topLine;
    std::map<std::u16string, std::u16string> entries;  // label -> value, in code-unit order
    std::u16string bottomLine;
    bool merge = false;  // true: a given header is merged into the stored one before writing
};

}  // namespace vovo
