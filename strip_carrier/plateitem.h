#pragma once
// One of the 30 places of the rotation plate and the strip standing on it.
// The item only points at its strip: replacing or destroying the item never
// deletes the strip (the plate owns the strips).
#include "classinvariant.h"

class Strip;

class PlateItem : public ClassInvariant {
public:
    PlateItem() = default;
    ~PlateItem() override = default;
    PlateItem(const PlateItem&) = delete;
    PlateItem& operator=(const PlateItem&) = delete;

    bool classInvariant() const override { return true; }

    Strip* getItsStrip() const { return itsStrip; }
    // Null empties the item.
    void setItsStrip(Strip* strip) { itsStrip = strip; }

private:
    Strip* itsStrip = nullptr;
};
