#pragma once
// The rotation plate as the rest of the system sees it; the one
// implementation object registers itself as the singleton.
//
// Geometry: 30 plate items (indices 0 to 29) turn past 30 fixed outer
// positions (1 to 30) at which the stations work. The requests that take a
// RotationPlateCbif (inInitialise excepted) only queue an event on the
// plate's thread and report through it; all other operations run to
// completion on the caller's thread.
// An ERHError result is a new record that the caller takes over; null means
// success.
#include "oxf/OMString.h"
#include "singleton.h"

#include <atomic>

class AppSettings;
class ERHError;
class RotationPlateCbif;
class Strip;

class RotationPlate {
public:
    virtual ~RotationPlate() { singleton::withdraw(m_pInstance, this); }
    RotationPlate(const RotationPlate&) = delete;
    RotationPlate& operator=(const RotationPlate&) = delete;

    static RotationPlate* instance() { return singleton::get(m_pInstance); }

    virtual bool classInvariant() const = 0;
    // Deletes the strip of every plate item and empties the item.
    virtual void deleteAllStrips() = 0;
    // Analysis steps of the strips on the plate.
    virtual int getNumberOfSteps() = 0;
    virtual unsigned int getRotatorPosition() = 0;
    virtual OMString getLastBarcode() = 0;
    // The strip at outer position 1 to 30, null when none; borrowed.
    virtual Strip* getStripAtPosition(int outerPos) = 0;
    // The strip of plate item 0 to 29, null when none; borrowed.
    virtual Strip* getStrip(int plateIndex) = 0;
    // Seconds.
    virtual int getTimeslot() = 0;
    // Estimated duration of the coming run in seconds (on the caller's thread).
    virtual int inGetTotalProcessTime() = 0;
    virtual ERHError* goHome() = 0;
    // Blocks until the move has ended; true on success.
    virtual bool moveToFlushPosition() = 0;
    virtual bool moveToFlushPosition2() = 0;
    virtual ERHError* moveToMotorPosition(unsigned int position) = 0;
    // Strips for a service run: a 30-character mask and the process file's data.
    virtual bool setupServiceRun(const char* mask, const char* data, int size) = 0;
    // Reads the configuration and calibration (on the caller's thread).
    virtual ERHError* inInitialise(RotationPlateCbif* pCaller, AppSettings* settings) = 0;
    virtual ERHError* moveToCakePosition() = 0;
    virtual void setupTestPlate() = 0;
    virtual ERHError* moveRelative(unsigned int steps, unsigned char direction) = 0;
    virtual ERHError* moveStripSteps(int n) = 0;
    virtual void inMoveOneStripStep(RotationPlateCbif* pCaller) = 0;
    virtual void inRotateOneCake(RotationPlateCbif* pCaller) = 0;
    virtual void inScanStrips(RotationPlateCbif* pCaller) = 0;
    virtual void inGoHome(RotationPlateCbif* pCaller) = 0;
    // Reads the barcode of the strip under the reader (getLastBarcode).
    virtual ERHError* readBarcode() = 0;
    virtual void decrementPosition() = 0;
    virtual void inShake(RotationPlateCbif* pCaller) = 0;
    virtual void inShakeAndStep(RotationPlateCbif* pCaller, int step) = 0;
    // Home, then new strips for a calibration.
    virtual ERHError* placeCalibrationStrips(int position, bool withReference) = 0;
    virtual ERHError* syncPosition() = 0;
    virtual ERHError* moveStripStepsDir(int n, int direction) = 0;

protected:
    RotationPlate() { singleton::enrol(m_pInstance, this); }

private:
    static inline std::atomic<RotationPlate*> m_pInstance{nullptr};
};
