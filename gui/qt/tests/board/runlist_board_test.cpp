// The run list against board-sim and peripheral-sim, each a separate
// process, after the whole start-up on the sample tree: strips labelled on
// the board's scanner, patient ids and strip barcodes read with the
// simulated hand-held reader; the scan by the real session lists every strip
// with its test and the patient id paired with it, and Print puts the list on
// the built-in printer's paper. No unexpected box, the hazard log empty.
#include "CRunList.h"
#include "Session.h"
#include "board_view_fixture.h"
#include "strip.h"

#include "plat/text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr const char* kTst1 = "TST1912325400001";
constexpr const char* kTst2 = "TST2912325400003";
constexpr int kLimitMs = boardview::kStartUpLimitMs;

class RunListOnTheSimulators : public boardview::BoardViewFixture {};

TEST_F(RunListOnTheSimulators, PairsReadWithTheReaderReachTheScannedStripsAndThePrintedList) {
    boxes.answer = [](CMessageBox& box) { return box.getButtonSet() == 4 ? IDYES : IDOK; };
    startView();
    waitForButtons();
    ASSERT_TRUE(boxes.boxes.empty()) << plat::narrow(boxes.boxes[0].text);

    // No external printer: the list goes to the built-in one.
    EXPECT_EQ(peripherals.command("ext-printer present 0"), "OK");
    board.control("scanner-fault none");
    for (int i = 0; i < 30; ++i) {
        board.control("scanner-label " + std::to_string(i) + " none");
    }
    board.control(std::string("scanner-label 2 ") + kTst1);
    board.control(std::string("scanner-label 5 ") + kTst2);

    DialogArgs args;
    args.inputMode = CRunList::EXTERNAL_BARCODE;
    // Gone before the view, whose child it is.
    auto owned = std::make_unique<CRunList>(&view(), view().rect(), args, &view().view());
    CRunList& dialog = *owned;
    std::string paper;
    qttest::whenModal(
        [&](QDialog&) {
            const struct {
                const char* patient;
                const char* strip;
            } pairs[] = {{"PAT-0815", kTst2}, {"Meyer Anna", kTst1}};
            int row = 0;
            for (const auto& pair : pairs) {
                EXPECT_EQ(peripherals.command(std::string("scan ") + pair.patient), "OK");
                ASSERT_TRUE(qttest::waitFor([&] { return dialog.isPatientIdPending(); }));
                EXPECT_EQ(peripherals.command(std::string("scan ") + pair.strip), "OK");
                ++row;
                ASSERT_TRUE(qttest::waitFor([&] { return dialog.getNextRow() == row; }));
            }
            EXPECT_EQ(dialog.cellText(0, 4), L"Test strip TST2");
            boxes.boxes.clear();

            qttest::clickId(dialog, IDOK);
            ASSERT_TRUE(qttest::waitFor([&] { return dialog.getState() == CRunList::SCANNED; }, kLimitMs))
                << board.logText();
            EXPECT_TRUE(boxes.boxes.empty()) << plat::narrow(boxes.boxes[0].text);
            EXPECT_EQ(dialog.cellText(2, 2), plat::widen(kTst1));
            EXPECT_EQ(dialog.cellText(2, 4), L"Test strip TST1");
            EXPECT_EQ(dialog.cellText(2, 1), L"Meyer Anna");
            EXPECT_EQ(dialog.cellText(5, 2), plat::widen(kTst2));
            EXPECT_EQ(dialog.cellText(5, 1), L"PAT-0815");
            for (int other : {0, 1, 3, 4, 6, 29}) {
                EXPECT_EQ(dialog.cellText(other, 2), L"") << other;
            }
            Strip* strip = Session::instance()->getPlateItem(2);
            ASSERT_NE(strip, nullptr);
            EXPECT_EQ(std::string(strip->getPatientId().getBuffer()), "Meyer Anna");
            qttest::saveScreenshot(dialog, "runlist-on-the-simulators");

            qttest::clickId(dialog, CRunList::IDC_PRINT);
            EXPECT_TRUE(boxes.boxes.empty()) << plat::narrow(boxes.boxes[0].text);
            ASSERT_TRUE(qttest::waitFor(
                [&] {
                    paper.clear();
                    for (const std::string& line : peripherals.block("printer paper")) {
                        paper += line + "\n";
                    }
                    return paper.find("PAT-0815") != std::string::npos &&
                           paper.find("Meyer Anna") != std::string::npos;
                },
                20000))
                << paper;
            EXPECT_NE(paper.find(kTst1), std::string::npos) << paper;
            EXPECT_TRUE(boxes.boxes.empty()) << plat::narrow(boxes.boxes[0].text);
            qttest::clickId(dialog, IDCANCEL);
        },
        kLimitMs);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    owned.reset();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, L"Do you want to cancel the run list?");
    finish();
}

} // namespace
