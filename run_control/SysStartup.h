#pragma once
// System start-up: builds the process side of the instrument program in one
// call, on the GUI thread, after OXF::init and before OXF::start.
#include "classinvariant.h"

class AppSettings;

class SysStartup : public ClassInvariant {
public:
    ~SysStartup() override = default;
    bool classInvariant() const override = 0;
    virtual void startUp(AppSettings* settings) = 0;
};
