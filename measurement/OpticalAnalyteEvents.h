#pragma once
// Events of the OD reader (package 254), all queued by the reader to itself,
// and the one its emulator queues to itself (an id of the rotation plate's
// package 256).
#include "OwnedErrorEvent.h"

#include "oxf/OMEvent.h"

class evOpticalMeasurementDone : public OMModelEvent<25401> {};
class evStartOpticalMeasurement : public OMModelEvent<25402> {};
// Nothing in the system sends the stop and the abort.
class evOpticalStop : public OMModelEvent<25408> {};
class evOpticalAbort : public OMModelEvent<25409> {};
class evStripReadyForReference : public OMModelEvent<25411> {};

// A failed device operation.
using evOpticalError = OwnedErrorEvent<25412>;

class evNoStripAtStation : public OMModelEvent<25413> {};
class evOdMeasured : public OMModelEvent<25414> {};
class evCutOffQcFailed : public OMModelEvent<25417> {};
class evStripWrongState : public OMModelEvent<25418> {};
class evReferenceMeasured : public OMModelEvent<25419> {};
class evStripReadyForOd : public OMModelEvent<25420> {};
class evOdValuesRead : public OMModelEvent<25421> {};
class evCutOffQcPassed : public OMModelEvent<25423> {};
class evReferenceOutOfRange : public OMModelEvent<25425> {};
class evReferenceFailed : public OMModelEvent<25426> {};

class evStartEmulatedMeasurement : public OMModelEvent<25601> {};
