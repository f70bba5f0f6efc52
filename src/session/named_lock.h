// A named, recursive, process-local lock. The name is for readers of the code only: it is not
// registered with the operating system.
#pragma once

#include <string>

#include "platform/platform.h"

namespace pellix {

struct NamedLock {
    explicit NamedLock(std::u16string lockName) : name(std::move(lockName)) {}

    std::u16string name;
    platform::RecursiveLock lock;
};

}  // namespace pellix
