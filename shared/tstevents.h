#pragma once
// Events of the emulation package, ids 1801 to 1806, none with a payload.
// The temperature regulation emulator sends the first two to itself; the
// other four ids are reserved and never sent.
#include "oxf/OMEvent.h"

template <OMEventId Id>
class TstEmulationEvent : public OMModelEvent<Id> {
    static_assert(Id >= 1801 && Id <= 1806, "emulation events are 1801 to 1806");
};

using evStartRegulationEmul = TstEmulationEvent<1801>;
using evStopRegulationEmul = TstEmulationEvent<1802>;
