#pragma once
// One pipetting operation of a dispense pass: take volume from fromWell of
// the strip and deliver it to toWell, with the conjugate or the common needle.
// A fromWell of 9 makes it a wash of the needle. The record checks nothing;
// the dispense station checks wells and volume when it runs the operation.
#include "classinvariant.h"

#include <cstdint>

class DispOperationDesc : public ClassInvariant {
public:
    DispOperationDesc() = default;
    // Note the argument order: wells first, then volume and needle.
    DispOperationDesc(std::int32_t fromWell, std::int32_t toWell, std::int32_t volume,
                      std::int32_t conjugateNeedle)
        : volume(volume), fromWell(fromWell), conjugateNeedle(conjugateNeedle), toWell(toWell) {}
    ~DispOperationDesc() override = default;

    bool classInvariant() const override { return true; }

    std::int32_t getVolume() const { return volume; }
    void setVolume(std::int32_t value) { volume = value; }
    std::int32_t getFromWell() const { return fromWell; }
    void setFromWell(std::int32_t value) { fromWell = value; }
    // 1: the conjugate needle; any other value: the common needle.
    std::int32_t getConjugateNeedle() const { return conjugateNeedle; }
    void setConjugateNeedle(std::int32_t value) { conjugateNeedle = value; }
    std::int32_t getToWell() const { return toWell; }
    void setToWell(std::int32_t value) { toWell = value; }

    static constexpr std::int32_t kNeedleWashWell = 9;

private:
    std::int32_t volume = 0;
    std::int32_t fromWell = 0;
    std::int32_t conjugateNeedle = 0;
    std::int32_t toWell = 0;
};
