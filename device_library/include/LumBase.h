#pragma once
// Root of every device and control class of the device library.

class LumBase {
public:
    LumBase() = default;
    virtual ~LumBase() = default;
    LumBase(const LumBase&) = delete;
    LumBase& operator=(const LumBase&) = delete;

protected:
    // A series of "Assert" checks; always true.
    virtual bool classInvariant() = 0;
};
