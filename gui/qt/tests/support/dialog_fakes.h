#pragma once
// Stand-ins behind the protocol and run list dialogs: a session with a plate
// of strips that journals its requests, the hand-held reader and both
// printers recording what they were asked, and a fixture with the sample tree,
// its settings and the English library loaded and every box recorded.
#include "CallBackHandler.h"
#include "GuiConfiguration.h"
#include "GuiGlobals.h"
#include "LanguageText.h"
#include "MessageBox.h"
#include "guitest.h"
#include "view_fakes.h"

#include "printer_fakes.h"

#include "BarExternalBarcodeReader.h"
#include "cfgconfighandlerimpl.h"
#include "erherror.h"
#include "strip.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dialogtest {

using viewtest::Journal;
using viewtest::Texts;

class PlateSession : public viewtest::FakeSession {
public:
    explicit PlateSession(Journal& journal) : FakeSession(journal), m_journal(journal) {}

    Strip* getPlateItem(int index) override {
        return index >= 0 && index < 30 ? plate[static_cast<size_t>(index)].get() : nullptr;
    }
    bool isWashBuffer2Selected() override { return washBuffer2; }
    void setOperator(OMString name) override {
        operatorName = name.getBuffer();
        m_journal.add("setOperator " + operatorName);
    }

    // A valid strip at position index (0 to 29).
    Strip& put(int index, const std::string& barcode, const std::string& testName = "Test strip TST1",
               int status = 2) {
        auto strip = std::make_unique<Strip>();
        strip->setBarcode(barcode.c_str());
        strip->setTestName(testName.c_str());
        strip->setStatus(status);
        plate[static_cast<size_t>(index)] = std::move(strip);
        return *plate[static_cast<size_t>(index)];
    }

    std::array<std::unique_ptr<Strip>, 30> plate;
    bool washBuffer2 = false;
    std::string operatorName;

private:
    Journal& m_journal;
};

class FakeReader : public BarExternalBarcodeReader {
public:
    bool classInvariant() const override { return true; }
    void inDeinitialise() override {}
    ERHError* inInitialise(AppSettings*) override { return nullptr; }
    void inSetBarcodeReaderActive(bool active) override { activations.push_back(active); }
    void inRegisterCaller(BarExternalBarcodeReaderCbif* caller) override { receiver = caller; }
    void inSetIniFileName(OMString) override {}

    std::vector<bool> activations;
    BarExternalBarcodeReaderCbif* receiver = nullptr;
};

// The sample tree in a fresh root, its file names and main configuration
// read, the English library loaded, the boxes recorded and answered by text
// number (default: the box's Enter).
class DialogFixture {
public:
    DialogFixture() {
        gui.copySample();
        handler.setPath("NAND Store/MCU/IniFiles");
        createLanguageTables(2);
        setLanguageLibraryName(1, "resEnglish");
        loadLanguageLibrary(1);
        createAppSettings();
        readFileNames(*getAppSettings());
        readMainConfiguration(*getAppSettings());
        gui.boxes().answer = [this](CMessageBox& box) {
            for (const auto& [number, result] : answers) {
                if (box.getText() == textOf(number)) {
                    return result;
                }
            }
            return box.OnDefaultKey(IDOK);
        };
    }
    ~DialogFixture() { CallBackHandler::instance()->setWindow(nullptr); }

    static std::wstring textOf(int number) {
        std::wstring text;
        loadLanguageString(text, number);
        return text;
    }
    // The texts of the boxes shown so far, and forgets them.
    std::vector<std::wstring> takeBoxes() {
        std::vector<std::wstring> texts;
        for (const guitest::ShownBox& box : gui.boxes().boxes) {
            texts.push_back(box.text);
        }
        gui.boxes().boxes.clear();
        return texts;
    }

    guitest::GuiTest gui;
    CfgConfigHandlerImpl handler;
    Journal journal;
    PlateSession session{journal};
    FakeReader reader;
    FakeExternalPrinter externalPrinter;
    FakeInternalPrinter internalPrinter;
    // Text number -> the button result that answers its box.
    std::map<int, int> answers;
};

} // namespace dialogtest
