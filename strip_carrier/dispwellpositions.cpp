/*
 * Loads the arm positions of the strip's wells and the needle wash from an ini file and looks them
 * up by well number. Both public read methods lead to one private read, which shifts each offset
 * by the reference position before storing it. Lookups give 0 until a read or a setter has filled
 * the fields.
 */
#include "dispwellpositions.h"

#include "cfgconfighandler.h"
#include "placontract.h"

#include "LumLog.h"

bool DispWellPositions::readWellPositions(std::int32_t referencePos, OMString iniFileName) {
    return read(referencePos, nullptr, iniFileName);
}

bool DispWellPositions::readWellPositions(std::int32_t referencePos, OMString directory, OMString iniFileName) {
    return read(referencePos, &directory, iniFileName);
}

std::int32_t DispWellPositions::wellPosition(std::int32_t well) const {
    switch (well) {
    case 1:
        return well1Pos;
    case 2:
        return well2Pos;
    case 3:
        return well3Pos;
    case 4:
        return well4Pos;
    case 5:
        return well5Pos;
    case 6:
        return well6Pos;
    case 7:
        return well7Pos;
    case 8:
        return well8Pos;
    case 9:
        return xNeedleWashPos;
    // A stored position may also be 0, so the result does not tell an unknown well number from a
    // real position.
    default:
        return 0;
    }
}

bool DispWellPositions::read(std::int32_t referencePos, const OMString* directory, const OMString& iniFileName) {
    struct Key {
        const char* name;
        std::int32_t* field;
    };
    // The table order is the reading order. If well3Pos is missing, wells 1 and 2 already hold new
    // values while well3Pos and the rest keep their old ones.
    const Key keys[] = {{"well1Pos", &well1Pos}, {"well2Pos", &well2Pos}, {"well3Pos", &well3Pos},
                        {"well4Pos", &well4Pos}, {"well5Pos", &well5Pos}, {"well6Pos", &well6Pos},
                        {"well7Pos", &well7Pos}, {"well8Pos", &well8Pos}, {"xNeedleWashPos", &xNeedleWashPos}};
    CfgConfigHandler* config = CfgConfigHandler::instance();
    for (const Key& key : keys) {
        // Starting from the missing value sends an absent handler down the same failure path as an
        // absent key.
        int value = CfgConfigHandler::kMissingInt;
        if (config != nullptr) {
            value = directory != nullptr ? config->getIntIn(*directory, "Initializations", key.name, iniFileName)
                                         : config->getInt("Initializations", key.name, iniFileName);
        }
        if (value == CfgConfigHandler::kMissingInt) {
            LUM_LOG_ERROR(0, L"Falied to read wellpositions from %S", iniFileName.getBuffer());
            PLA_CHECK("Assert", false, "FALSE");
            return false;
        }
        // Two's complement wrap instead of overflow for absurd values.
        *key.field = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) +
                                               static_cast<std::uint32_t>(referencePos));
    }
    return true;
}
