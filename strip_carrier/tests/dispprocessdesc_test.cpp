// The dispense passes of a process file: each pass read into its own list in
// file order, the two line forms, the end of a pass at the first gap, and the
// failures that keep what was read before them.
#include "dispprocessdesc.h"

#include "cfgconfighandlerimpl.h"
#include "logcapture.h"
#include "temp_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The member order is relied on by the braced lists below: {1, 2, 100, 0} means from well 1 to
// well 2, volume 100, conjugate 0. The defaulted comparison lets whole nested lists be compared in
// one expectation.
struct Op {
    int fromWell, toWell, volume, conjugate;
    bool operator==(const Op&) const = default;
};

// Found by gtest through argument-dependent lookup, so it has to stay in the namespace of Op; a
// mismatch then prints as {1,2,100,0} and not as raw bytes.
std::ostream& operator<<(std::ostream& out, const Op& op) {
    return out << "{" << op.fromWell << "," << op.toWell << "," << op.volume << "," << op.conjugate << "}";
}

using Passes = std::vector<std::vector<Op>>;

// Copies the four operation lists into plain values by asking for index 0, 1, 2 and so on in all
// of them at once. It relies on the getters returning null past the end of a list.
Passes passesOf(const DispProcessDesc& desc) {
    Passes passes(4);
    for (int i = 0;; ++i) {
        const DispOperationDesc* ops[4] = {desc.getItsDispOperationDesc1(i), desc.getItsDispOperationDesc2(i),
                                           desc.getItsDispOperationDesc3(i), desc.getItsDispOperationDesc4(i)};
        // A pass that has run out does not stop the walk, because the others may be longer. With
        // lengths 3, 2, 1 and 1, the indexes 0 to 2 still deliver something and index 3 ends the
        // loop.
        bool any = false;
        for (int p = 0; p < 4; ++p) {
            if (ops[p] != nullptr) {
                any = true;
                passes[p].push_back(
                    {ops[p]->getFromWell(), ops[p]->getToWell(), ops[p]->getVolume(), ops[p]->getConjugateNeedle()});
            }
        }
        if (!any) {
            return passes;
        }
    }
}

class ProcessDescTest : public ::testing::Test {
protected:
    // The folder has to match the one write() uses, since most tests read by file name alone and
    // leave the folder to the shared handler.
    void SetUp() override { handler.setPath("Process Files"); }
    void write(const std::string& text) { log.root().write("Process Files/1234.ini", text); }

    // Members are built in this order and destroyed in reverse, so the log and its file root exist
    // before the handler and the description and outlast them.
    sctest::LogCapture log;
    CollectedChecks checks;
    CfgConfigHandlerImpl handler;
    DispProcessDesc desc;
};

struct ReadCase {
    const char* name;
    const char* file;
    // The expected return value. A false here still comes with a filled list: what was read before
    // the bad line stays.
    bool ok;
    Passes expected;
    bool assertion; // a failed "false" check reports the malformed line
};

// A line of three values takes its needle from the section's Needle entry: 1,2,5 under "conjugate"
// becomes {1,2,5,1}, under "common" {5,6,7,0}. "Conjugate" gives 0, while "conjugate" with a
// trailing space still gives 1. A pass that starts at operation1 is empty, and a blank operation1
// hides operation2. A malformed line ends the whole reading, so the valid passes after it stay
// empty.
const ReadCase kCases[] = {
    {"AllFourPasses",
     "[Parameters]\nTimeslot=60\n"
     "[Dispense1]\noperation0=1,2,100,0\noperation1=9,9,1,0\noperation2=3,4,50,1\n"
     "[Dispense2]\nNeedle=conjugate\noperation0=1,2,5\noperation1=2,3,6\n"
     "[Dispense3]\nNeedle=common\noperation0=5,6,7\n"
     "[Dispense4]\noperation0=8,1,20,7\n",
     true,
     {{{1, 2, 100, 0}, {9, 9, 1, 0}, {3, 4, 50, 1}}, {{1, 2, 5, 1}, {2, 3, 6, 1}}, {{5, 6, 7, 0}}, {{8, 1, 20, 7}}},
     false},
    {"MissingPassIsEmptyAndLaterPassesAreRead",
     "[Dispense1]\noperation0=1,2,100,0\n[Dispense3]\noperation0=2,3,40,0\n[Dispense4]\noperation0=3,4,30,1\n",
     true,
     {{{1, 2, 100, 0}}, {}, {{2, 3, 40, 0}}, {{3, 4, 30, 1}}},
     false},
    {"WellOutsideOneToEightIsKeptForTheStationToRefuse",
     "[Dispense1]\noperation0=12,0,100,0\noperation1=1,-3,10,0\n[Dispense2]\nNeedle=conjugate\noperation0=0,99,5\n",
     true,
     {{{12, 0, 100, 0}, {1, -3, 10, 0}}, {{0, 99, 5, 1}}, {}, {}},
     false},
    {"NeedleNamesAreCaseSensitive",
     "[Dispense1]\nNeedle=Conjugate\noperation0=1,2,5\n[Dispense2]\nNeedle=conjugate \noperation0=1,2,5\n",
     true,
     {{{1, 2, 5, 0}}, {{1, 2, 5, 1}}, {}, {}},
     false},
    {"PassEndsAtTheFirstGap",
     "[Dispense1]\noperation1=1,2,100,0\n[Dispense2]\noperation0=1,2,3,0\noperation1=\noperation2=4,5,6,0\n",
     true,
     {{}, {{1, 2, 3, 0}}, {}, {}},
     false},
    {"FourValuesInAThreeValuePassFail",
     "[Dispense1]\noperation0=1,2,100,0\n[Dispense2]\nNeedle=conjugate\noperation0=1,2,5\noperation1=1,2,5,1\n"
     "[Dispense3]\noperation0=2,3,40,0\n",
     false,
     {{{1, 2, 100, 0}}, {{1, 2, 5, 1}}, {}, {}},
     true},
    {"TwoValuesFail",
     "[Dispense1]\noperation0=1,2\n[Dispense2]\noperation0=2,3,40,0\n",
     false,
     {{}, {}, {}, {}},
     true},
    {"NoDispenseSections", "[Parameters]\nTimeslot=60\n", true, {{}, {}, {}, {}}, false},
};

class ProcessDescRead : public ProcessDescTest, public ::testing::WithParamInterface<ReadCase> {};

// The lists are compared even when the reading fails, so a failure that dropped earlier operations
// would show. A malformed line must give exactly one failed check and one error entry, and a good
// file neither.
TEST_P(ProcessDescRead, ReadsEachPassIntoItsList) {
    const ReadCase& c = GetParam();
    write(c.file);
    EXPECT_EQ(desc.readDispProcessDesc("1234.ini"), c.ok);
    EXPECT_EQ(passesOf(desc), c.expected);
    const std::vector<std::string> failed = checks.take();
    EXPECT_EQ(failed, c.assertion ? std::vector<std::string>{"false"} : std::vector<std::string>{});
    EXPECT_EQ(log.errors(), c.assertion ? std::vector<std::string>{"failed when reading the dispense description"}
                                        : std::vector<std::string>{});
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Files, ProcessDescRead, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first file fills two passes, the second names one. Both the surplus operation of pass 1 and
// the whole of pass 4 must be gone, so a pass without a section is emptied too.
TEST_F(ProcessDescTest, SecondReadingReplacesTheFirst) {
    write("[Dispense1]\noperation0=1,2,100,0\noperation1=2,3,100,0\n[Dispense4]\noperation0=1,1,1,1\n");
    ASSERT_TRUE(desc.readDispProcessDesc("1234.ini"));
    write("[Dispense1]\noperation0=7,8,9,0\n");
    ASSERT_TRUE(desc.readDispProcessDesc("1234.ini"));
    EXPECT_EQ(passesOf(desc), (Passes{{{7, 8, 9, 0}}, {}, {}, {}}));
}

// A file that does not exist counts as a successful reading of nothing. The good reading before it
// puts an operation in the list, so that the emptying can be seen.
TEST_F(ProcessDescTest, MissingFileGivesEmptyPasses) {
    write("[Dispense1]\noperation0=1,2,100,0\n");
    ASSERT_TRUE(desc.readDispProcessDesc("1234.ini"));
    EXPECT_TRUE(desc.readDispProcessDesc("0000.ini"));
    EXPECT_EQ(passesOf(desc), (Passes{{}, {}, {}, {}}));
}

// The two-argument form must neither use the handler's folder nor change it. The path comes back
// with a slash at its end although it was set without one.
TEST_F(ProcessDescTest, ExplicitFolderIsReadWhateverTheSharedDirectoryIs) {
    write("[Dispense3]\noperation0=4,5,6,0\n");
    handler.setPath("Elsewhere");
    EXPECT_TRUE(desc.readDispProcessDesc("Process Files", "1234.ini"));
    EXPECT_EQ(passesOf(desc), (Passes{{}, {}, {{4, 5, 6, 0}}, {}}));
    EXPECT_EQ(std::string(handler.getPath().getBuffer()), "Elsewhere/");
}

// The flag selects the needle: true is stored as 1 and false as 0. The operation goes into pass 1
// and the other passes stay empty.
TEST_F(ProcessDescTest, ServiceRunDescriptionHoldsOneOperation) {
    DispProcessDesc conjugate(3, 7, 150, true);
    DispProcessDesc common(3, 7, 150, false);
    EXPECT_EQ(passesOf(conjugate), (Passes{{{3, 7, 150, 1}}, {}, {}, {}}));
    EXPECT_EQ(passesOf(common), (Passes{{{3, 7, 150, 0}}, {}, {}, {}}));
}

TEST_F(ProcessDescTest, OperationsAddedAndDeletedByHand) {
    DispOperationDesc* a = desc.newItsDispOperationDesc2();
    DispOperationDesc* b = desc.newItsDispOperationDesc2();
    a->setFromWell(1);
    b->setFromWell(2);
    // Deletion goes by pointer, not by index. The survivor moves up from index 1 to index 0, and
    // the index access and the iterator must agree on that.
    desc.deleteItsDispOperationDesc2(a);
    ASSERT_EQ(desc.getItsDispOperationDesc2(0), b);
    EXPECT_EQ(desc.getItsDispOperationDesc2(1), nullptr);
    int walked = 0;
    for (auto it = desc.getItsDispOperationDesc2Iterator(); it.isValid(); ++it) {
        EXPECT_EQ(*it, b);
        ++walked;
    }
    EXPECT_EQ(walked, 1);
}

} // namespace
