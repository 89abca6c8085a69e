#include "LumWastePumpMotorImpl.h"

#include "plat/clock.h"

LumWastePumpMotorImpl::LumWastePumpMotorImpl(CbifDCMotor* owner, DC_MOTOR motor)
    : LumDCMotorImpl(owner, motor) {}

LUM_RETVAL LumWastePumpMotorImpl::initialise() {
    LUM_RETVAL rc = LumDCMotorImpl::initialise();
    if (rc == LUM_OK) {
        std::lock_guard<std::mutex> guard(m_userLock);
        m_userCount = 0;
    }
    return rc;
}

// Every level write of the shared pump happens under m_userLock, so that its
// users' threads never write the controller's output at the same time.
LUM_RETVAL LumWastePumpMotorImpl::run(unsigned int level) {
    std::lock_guard<std::mutex> guard(m_userLock);
    return setLevel(level) ? LUM_OK : LUM_ERROR;
}

LUM_RETVAL LumWastePumpMotorImpl::run(unsigned int level, unsigned int timeMs) {
    LUM_RETVAL rc = askStartOptions();
    if (rc != LUM_OK) {
        return rc;
    }
    {
        std::lock_guard<std::mutex> guard(m_userLock);
        ++m_userCount;
        if (!setLevel(level)) {
            --m_userCount;
            return LUM_ERROR;
        }
    }
    plat::sleepMs(timeMs); // never under the lock
    std::lock_guard<std::mutex> guard(m_userLock);
    if (--m_userCount > 0) {
        return LUM_OK; // another user still needs the pump
    }
    return switchOffAfterRun();
}

LUM_RETVAL LumWastePumpMotorImpl::stop() {
    std::lock_guard<std::mutex> guard(m_userLock);
    return setLevel(0) ? LUM_OK : LUM_ERROR;
}
