#pragma once
// The waste pump shared by the dispense station, the wash stations and the
// drier: the last timed run to end switches it off.
#include "LumDCMotorImpl.h"

#include <cstdint>
#include <mutex>

class LumWastePumpMotorImpl : public LumDCMotorImpl {
public:
    LumWastePumpMotorImpl(CbifDCMotor* owner, DC_MOTOR motor);

    LUM_RETVAL initialise() override;
    // Sets the level only; the count of timed runs is not touched.
    LUM_RETVAL run(unsigned int level) override;
    LUM_RETVAL run(unsigned int level, unsigned int timeMs) override;
    // Switches off at once; timed runs still in progress end normally.
    LUM_RETVAL stop() override;

private:
    std::mutex m_userLock;
    std::int32_t m_userCount = 0; // guarded by m_userLock
};
