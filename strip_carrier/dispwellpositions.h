#pragma once
// Radial positions (steps of the radial arm) of the eight wells of the strip
// at the dispense station and of the needle wash. The ini file holds them as
// offsets from the radial motor's reference position.
#include "oxf/OMString.h"

#include <cstdint>

class DispWellPositions {
public:
    // Reads "well1Pos" .. "well8Pos", "xNeedleWashPos" of section
    // "Initializations", each stored as value + referencePos. At the first
    // missing key the reading stops (fields read so far keep their new
    // values, the rest their old ones) and the result is false. The file is
    // looked up in the configuration handler's current directory.
    bool readWellPositions(std::int32_t referencePos, OMString iniFileName);
    // The same from the given directory, whatever the handler's current one is.
    bool readWellPositions(std::int32_t referencePos, OMString directory, OMString iniFileName);

    // Position of well 1 to 8; 9 is the needle wash; any other number 0.
    std::int32_t wellPosition(std::int32_t well) const;

    std::int32_t getXNeedleWashPos() const { return xNeedleWashPos; }
    void setXNeedleWashPos(std::int32_t v) { xNeedleWashPos = v; }
    std::int32_t getWell1Pos() const { return well1Pos; }
    void setWell1Pos(std::int32_t v) { well1Pos = v; }
    std::int32_t getWell2Pos() const { return well2Pos; }
    void setWell2Pos(std::int32_t v) { well2Pos = v; }
    std::int32_t getWell3Pos() const { return well3Pos; }
    void setWell3Pos(std::int32_t v) { well3Pos = v; }
    std::int32_t getWell4Pos() const { return well4Pos; }
    void setWell4Pos(std::int32_t v) { well4Pos = v; }
    std::int32_t getWell5Pos() const { return well5Pos; }
    void setWell5Pos(std::int32_t v) { well5Pos = v; }
    std::int32_t getWell6Pos() const { return well6Pos; }
    void setWell6Pos(std::int32_t v) { well6Pos = v; }
    std::int32_t getWell7Pos() const { return well7Pos; }
    void setWell7Pos(std::int32_t v) { well7Pos = v; }
    std::int32_t getWell8Pos() const { return well8Pos; }
    void setWell8Pos(std::int32_t v) { well8Pos = v; }

private:
    bool read(std::int32_t referencePos, const OMString* directory, const OMString& iniFileName);

    std::int32_t xNeedleWashPos = 0;
    std::int32_t well1Pos = 0;
    std::int32_t well2Pos = 0;
    std::int32_t well3Pos = 0;
    std::int32_t well4Pos = 0;
    std::int32_t well5Pos = 0;
    std::int32_t well6Pos = 0;
    std::int32_t well7Pos = 0;
    std::int32_t well8Pos = 0;
};
