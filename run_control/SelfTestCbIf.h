#pragma once
// What the self test reports to its caller, on the self test's thread (the
// framework's main thread).
class ERHError;

class SelfTestCbIf {
public:
    virtual ~SelfTestCbIf() = default;
    // Every motor has reached its reference position.
    virtual void icSelfTestDone() = 0;
    // A reference run failed (4000); the receiver owns the record.
    virtual void icSelfTestError(ERHError* error) = 0;
};
