#pragma once
// Events of the OD calibration (package 238), queued by the calibration to
// itself. 23804 and 23806 are not used.
#include "OwnedErrorEvent.h"

#include "oxf/OMEvent.h"

class evODCalibStart : public OMModelEvent<23801> {};
using evODCalibError = OwnedErrorEvent<23802>;
class evODMeasured : public OMModelEvent<23803> {};
class evODCalibDone : public OMModelEvent<23805> {};
