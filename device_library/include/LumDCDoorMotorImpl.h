#pragma once
// The lid's door motor: one output drives both ways (up to 32767 towards
// closed, 32768 and more towards open, 32767 stops); an end sensor at each end.
#include "LumDCMotorImpl.h"

#include <atomic>
#include <cstdint>

class LumDCDoorMotorImpl : public LumDCMotorImpl {
public:
    LumDCDoorMotorImpl(CbifDCMotor* owner, DC_MOTOR motor);

    // Continuous run towards the end chosen by the level.
    LUM_RETVAL run(unsigned int level) override;
    // setUp: its low byte goes into the high byte of the reference set-up.
    LUM_RETVAL run(unsigned int level, unsigned int setUp) override;
    LUM_RETVAL stop() override;

    static constexpr unsigned short kStopLevel = 32767;
    static constexpr std::uint32_t kSettleMs = 10;
    static constexpr std::uint32_t kTravelMs = 3000;
    static constexpr std::uint32_t kContinuousTravelMs = 2300;

private:
    LUM_RETVAL drive(unsigned int level, unsigned int setUp, std::uint32_t travelMs);

    std::atomic<bool> m_firstRun{true};
};
