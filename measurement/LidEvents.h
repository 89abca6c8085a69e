#pragma once
// Events of the lid (package 112), all queued by the lid to itself, and of
// its emulator (package 4). 11204, 401 and 402 are reserved.
#include "OwnedErrorEvent.h"

#include "oxf/OMEvent.h"

// A failed step.
using evLidError = OwnedErrorEvent<11201>;

class evCloseLid : public OMModelEvent<11202> {};
class evOpenLid : public OMModelEvent<11203> {};

class evEmulOpenLid : public OMModelEvent<403> {};
class evEmulCloseLid : public OMModelEvent<404> {};
