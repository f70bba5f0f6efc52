// One observer of a register or unregister payload: its type and subtype, in that order.
#pragma once

#include <string>

struct ObserverEntry {
    std::u16string type;
    std::u16string subtype;
};
