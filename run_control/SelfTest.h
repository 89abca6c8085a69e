#pragma once
// The self test as an interface: only its invariant. The session holds the
// implementation (SelfTestImpl) and starts it.
#include "classinvariant.h"

class SelfTest : public ClassInvariant {
public:
    ~SelfTest() override = default;
};
