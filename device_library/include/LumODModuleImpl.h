#pragma once
// A trigger of the OD module: a digital output that also waits on the
// controller's one OD module.
#include "LumDigitalOutputImpl.h"
#include "LumODModule.h"

class CODModule;

class LumODModuleImpl : public LumDigitalOutputImpl, public LumODModule {
public:
    LumODModuleImpl(CbifDigitalOutput* owner, DIGITAL_OUTPUT digitalOutputId);
    ~LumODModuleImpl() override = default;

    LUM_RETVAL initialise() override;
    LUM_RETVAL wait(unsigned int timeout, char& status) override;

protected:
    bool classInvariant() override;

private:
    CODModule* m_pODModule = nullptr;
};
