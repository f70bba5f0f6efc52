// One observer of a register or unregister payload: its type and subtype, in that order.
#pragma once

#include "notifications/slot_text.h"

struct ObserverEntry {
    SlotText type;
    SlotText subtype;
};
