#pragma once
// Events of the self test (package 148), handled on the self test's thread.
// 14802 is not used.
#include "OwnedErrorEvent.h"

#include "oxf/OMEvent.h"

class evStartSelfTest : public OMModelEvent<14801> {};
// The motor calibration failed.
using evSelfTestError = OwnedErrorEvent<14803>;
class evSelfTestDone : public OMModelEvent<14804> {};
