#pragma once
// The lid door as its callers see it: one instance, created at start-up (the
// lid or its emulator). inInitialise and moveRadialToDoorOpenPosition run on
// the caller's thread and return their result; inOpenLid and inCloseLid only
// queue the sequence, which reports through the LidCbif.
#include "classinvariant.h"

#include <atomic>

class AppSettings;
class ERHError;
class LidCbif;

class Lid : public ClassInvariant {
public:
    // Error codes: a device step (fan, door motor, sensor read), a missing
    // key of the lid ini, the door-open sensor not active after opening, the
    // door not closed, a missing fan level.
    static constexpr int kErrorDevice = 17000;
    static constexpr int kErrorInit = 17002;
    static constexpr int kErrorNotOpen = 17003;
    static constexpr int kErrorClose = 17004;
    static constexpr int kErrorFanInit = 24000;
    // Codes of the neighbours' steps: the radial arm, the rotation plate.
    static constexpr int kErrorRadialMove = 5002;
    static constexpr int kErrorPlate = 11000;

    // The one instance ("Assert" when there is none).
    static Lid* instance();

    Lid();
    ~Lid() override;
    Lid(const Lid&) = delete;
    Lid& operator=(const Lid&) = delete;

    // Closes the door, switches the climate fan on and re-synchronises the
    // plate; reports to pCaller.
    virtual void inCloseLid(LidCbif* pCaller) = 0;
    // Null, or a new error record the caller owns.
    virtual ERHError* inInitialise(AppSettings* settings) = 0;
    // The open sequence without switching the fan off, on the caller's
    // thread; failures are still reported from the lid's thread.
    virtual void openLidSequence(LidCbif* pCaller) = 0;
    // Switches the climate fan off, moves the radial arm and the plate out
    // of the way and opens the door; reports to pCaller.
    virtual void inOpenLid(LidCbif* pCaller) = 0;
    // Only the radial arm to its door-open position; null or a new record.
    virtual ERHError* moveRadialToDoorOpenPosition() = 0;

private:
    static inline std::atomic<Lid*> m_pInstance{nullptr};
};
