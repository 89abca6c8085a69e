// The dispense station's two small tables: the well positions read from its
// ini file (offset by the radial reference, a reading that stops at the first
// missing key) and the pump compensation table (file order, unsigned limits,
// white space across lines, the entry limit, the end at text).
#include "compensationtable.h"
#include "dispwellpositions.h"

#include "cfgconfighandlerimpl.h"
#include "contractrecorder.h"
#include "logcapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// Slot 9 is the needle wash position, so the last element of the result is xNeedleWashPos and not
// a ninth well.
std::vector<std::int32_t> positionsOf(const DispWellPositions& wells) {
    std::vector<std::int32_t> out;
    for (int w = 1; w <= 9; ++w) {
        out.push_back(wells.wellPosition(w));
    }
    return out;
}

// Each test gets a fresh fixture, so positions start at 0. The wells object is never handed cfg,
// yet the path set on cfg decides where the two-argument readWellPositions looks.
class WellPositionsTest : public ::testing::Test {
protected:
    sctest::ContractRecorder checks;
    sctest::LogCapture log;
    CfgConfigHandlerImpl cfg;
    DispWellPositions wells;
};

TEST_F(WellPositionsTest, EveryKeyIsStoredWithTheReferencePositionAdded) {
    log.root().write("IniFiles/Dispense.ini",
                     "[Initializations]\nwell1Pos=1000\nwell2Pos=1100\nwell3Pos=1200\nwell4Pos=1300\n"
                     "well5Pos=1400\nwell6Pos=1500\nwell7Pos=1600\nwell8Pos=1700\nxNeedleWashPos=-100\n");
    EXPECT_EQ(positionsOf(wells), std::vector<std::int32_t>(9, 0)) << "all 0 before reading";
    // The reference 200 is added to the needle wash position as well: 1000 becomes 1200 and -100
    // becomes 100.
    ASSERT_TRUE(wells.readWellPositions(200, "/IniFiles", "Dispense.ini"));
    EXPECT_EQ(positionsOf(wells), (std::vector<std::int32_t>{1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900, 100}));
    EXPECT_EQ(wells.getWell1Pos(), 1200);
    // Numbers outside 1 to 9 give 0, which a caller cannot tell from a stored 0.
    EXPECT_EQ(wells.wellPosition(0), 0);
    EXPECT_EQ(wells.wellPosition(10), 0);
    EXPECT_EQ(checks.texts(), Texts{});

    // Through the handler's current directory.
    cfg.setPath("/IniFiles");
    // A second reading replaces the stored values instead of adding to them: with reference 0 the
    // needle wash goes from 100 to -100.
    ASSERT_TRUE(wells.readWellPositions(0, "Dispense.ini"));
    EXPECT_EQ(wells.getXNeedleWashPos(), -100);
}

TEST_F(WellPositionsTest, AMissingKeyStopsTheReadingAndKeepsTheRestAsItWas) {
    // Both values are set for keys that come after the missing one and differ from the file's, so
    // a slot left alone can be told from one written or zeroed.
    wells.setWell6Pos(-6);
    wells.setXNeedleWashPos(-9);
    log.root().write("IniFiles/Dispense.ini",
                     "[Initializations]\nwell1Pos=10\nwell2Pos=20\nwell3Pos=30\nwell4Pos=40\n"
                     "well6Pos=60\nwell7Pos=70\nwell8Pos=80\nxNeedleWashPos=90\n");
    EXPECT_FALSE(wells.readWellPositions(5, "/IniFiles", "Dispense.ini"));
    // Wells 1 to 4 already carry the new values plus 5, while well 6 keeps -6 although the file
    // holds 60. After a false return the object is therefore a mix of new and old positions.
    EXPECT_EQ(positionsOf(wells), (std::vector<std::int32_t>{15, 25, 35, 45, 0, -6, 0, 0, -9}));
    EXPECT_EQ(checks.texts(), Texts{"Assert: FALSE"});
    EXPECT_EQ(log.errors(), Texts{"Falied to read wellpositions from Dispense.ini"});

    // Without this the assertion from the first failure would still be in the list compared below.
    checks.clear();
    EXPECT_FALSE(wells.readWellPositions(0, "/IniFiles", "Missing.ini")) << "a missing file";
    EXPECT_EQ(checks.texts(), Texts{"Assert: FALSE"});
}

class CompensationTableTest : public ::testing::Test {
protected:
    // Writes the table and loads it by its device path.
    bool load(const std::string& text) {
        // The path written here is relative to the data root and loadTable takes it with a leading
        // slash; both must name the same file.
        log.root().write("NAND Store/MCU/IniFiles/CompensationTable.txt", text);
        return table.loadTable("/NAND Store/MCU/IniFiles/CompensationTable.txt");
    }

    sctest::LogCapture log;
    CompensationTable table;
};

TEST_F(CompensationTableTest, TheFirstEntryAtOrAboveTheStepsGivesTheCorrection) {
    struct Case {
        const char* name;
        const char* file;
        std::vector<std::pair<std::uint32_t, std::int32_t>> lookups; // steps, correction
        std::int32_t entries;
    };
    // Lookup takes the first match in file order, not the closest limit: with 4000 listed before
    // 1000, 1000 steps gives 12 and the second entry is never reached. A limit of -1 is held as
    // 4294967295, so 1001 steps falls under it and gives -7. Steps above the last limit give 0.
    const Case cases[] = {
        {"ascending", "1000 5\n2000 8\n4000 12\n", {{0, 5}, {1000, 5}, {1001, 8}, {4000, 12}, {4001, 0}}, 3},
        {"descending limits stay in file order", "4000 12\n1000 5\n", {{0, 12}, {1000, 12}, {4000, 12}, {4001, 0}},
         2},
        {"-1 is the largest limit", "1000 5\n-1 -7\n", {{1000, 5}, {1001, -7}, {4294967295u, -7}}, 2},
        {"line ends are white space", "1000\n5 2000\n\n  8\t\r\n", {{1000, 5}, {2000, 8}}, 2},
        {"text ends the table", "1000 5\nend\n2000 8\n", {{1000, 5}, {1001, 0}}, 1},
        {"a single number at the end is no pair", "1000 5\n2000\n", {{1500, 0}}, 1},
        {"a number then text", "1000 5\n2000 x\n", {{1500, 0}}, 1},
        {"empty", "", {{0, 0}}, 0},
    };
    // All cases share one table, so each load must also drop the entries of the case before; the
    // empty file has to bring the count from 1 down to 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(load(c.file));
        EXPECT_EQ(table.getNumberOfEntries(), c.entries);
        for (const auto& [steps, correction] : c.lookups) {
            EXPECT_EQ(table.getCompensation(steps), correction) << steps;
        }
    }
}

TEST_F(CompensationTableTest, OnlyTheFirst4096PairsAreUsed) {
    std::string text;
    // Limit and correction are equal, so a lookup's result shows which pair answered it.
    for (int i = 1; i <= 5000; ++i) {
        text += std::to_string(i) + " " + std::to_string(i) + "\n";
    }
    // Surplus pairs do not make the load fail; 4097 is in the file but gives 0 below because its
    // pair was dropped.
    ASSERT_TRUE(load(text));
    EXPECT_EQ(table.getNumberOfEntries(), CompensationTable::kMaxEntries);
    EXPECT_EQ(table.getCompensation(4096), 4096);
    EXPECT_EQ(table.getCompensation(4097), 0);
}

TEST_F(CompensationTableTest, AFileThatCannotBeOpenedKeepsTheOldTable) {
    ASSERT_TRUE(load("1000 5\n"));
    EXPECT_FALSE(table.loadTable("/NAND Store/MCU/IniFiles/Missing.txt"));
    EXPECT_FALSE(table.loadTable("/../outside.txt")) << "a path outside the data root";
    // 10 steps lies under the old limit of 1000, so 5 proves the entry survived both failures; a
    // cleared table would give 0.
    EXPECT_EQ(table.getCompensation(10), 5);
    // The name goes to the open unchanged: a bare name is not looked for in
    // the ini folder.
    EXPECT_FALSE(table.loadTable("CompensationTable.txt"));
    EXPECT_EQ(table.getNumberOfEntries(), 1);
}

} // namespace
