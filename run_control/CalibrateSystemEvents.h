#pragma once
// Events of the rotation-plate home calibration (package 28), queued by the
// calibration to itself.
#include "OwnedErrorEvent.h"

#include "oxf/OMEvent.h"

class evSysCalibStart : public OMModelEvent<2801> {};
class evSysCalibMeasured : public OMModelEvent<2802> {};
using evSysCalibError = OwnedErrorEvent<2803>;
class evSysCalibDone : public OMModelEvent<2804> {};
class evSysCalibAtStart : public OMModelEvent<2805> {};
