// The archive dialog's list filled from the archive: Get All Runs over a
// result file of 2000 strips, the rows removed and built again each time, on
// Qt's offscreen platform.
#include "CArchiveDlg.h"
#include "GuiGlobals.h"
#include "GuiLoop.h"
#include "Style.h"
#include "lumbench.h"
#include "recordingsession.h"

#include "ArchiveImpl.h"
#include "PriExternalPrinter.h"
#include "PriInternalPrinter.h"
#include "appsettings.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Gives its user the archive set by the benchmark. The pointer is not owned and is null until it
// is assigned.
class BenchSession : public sessiontest::RecordingSession {
public:
    Archive* getArchive() override { return archive; }
    Archive* archive = nullptr;
};

class QuietInternalPrinter : public PriInternalPrinter {
public:
    bool classInvariant() const override { return true; }
    ERHError* feedPaper() override { return nullptr; }
    void inDeinitialise() override {}
    ERHError* inInitialise(AppSettings*) override { return nullptr; }
    ERHError* printResult(PriPrintData*) override { return nullptr; }
    ERHError* printRunListEntry(PriPrintData*) override { return nullptr; }
    void inRegisterCaller(PriInternalPrinterCbif*) override {}
    void inSetIniFileName(OMString) override {}
};

// A data root with the sample tree and a result file of `strips` lines.
fs::path makeRoot(int strips) {
    // mkdtemp writes the final name over the X characters in place, so it needs this writable
    // string and not a literal.
    std::string pattern = (fs::temp_directory_path() / "lumbench-archive-XXXXXX").string();
    const fs::path root = mkdtemp(pattern.data());
    fs::copy(SAMPLE_CONFIG_DIR, root, fs::copy_options::recursive);
    const fs::path result = root / "NAND Store/MCU/Result/LumResult.txt";
    fs::create_directories(result.parent_path());
    // Binary mode keeps the \r\n of each row exactly as it is written below.
    std::ofstream out(result, std::ios::binary);
    out << ArchiveImpl::kHeader;
    for (int i = 0; i < strips; ++i) {
        char line[160];
        // For i = 31 the row starts with P00031, BC00000000000031 and 2, and is dated 2007-12-04
        // 10:31. The modulo 28 keeps the day within 1 to 28 and the modulo 60 keeps the minute
        // valid. BC and 14 digits fill the strip ID length of 16 set below.
        std::snprintf(line, sizeof line, "P%05d\tBC%014d\t%d\tBorrelia\t1.25 U/ml\tPos\t2007-12-%02d 10:%02d\tAnna\r\n",
                      i, i, 1 + i / 30, 1 + i % 28, i % 60);
        out << line;
    }
    return root;
}

void BM_FillTheListWith2000Rows(benchmark::State& state) {
    // As many strips as the dialog's row limit, so the check after each fill can ask for exactly
    // that number.
    const fs::path root = makeRoot(CArchiveDlg::kMaxRows);
    setenv("LUMENO_ROOT", root.c_str(), 1);
    resetGuiGlobalsForTest();
    createLanguageTables(2);
    setLanguageLibraryName(1, "resEnglish");
    loadLanguageLibrary(1);
    createAppSettings();
    AppSettings* settings = getAppSettings();
    settings->setResultPath("/NAND Store/MCU/Result");
    settings->setResultFileName("LumResult.txt");
    settings->setDateLength(10);
    settings->setStripIdLength(16);
    settings->setPatientIdLength(20);
    ArchiveImpl archive;
    archive.init(settings);
    BenchSession session;
    session.archive = &archive;
    QuietInternalPrinter printer;

    CArchiveDlg dialog(nullptr, LumDialog::instrumentScreen());
    // DoModal blocks until the dialog ends, so the measured loop is queued beforehand and runs
    // from the dialog's own event loop. All captures by reference stay valid because this function
    // is still inside DoModal then.
    QTimer::singleShot(0, &dialog, [&] {
        auto* getAllRuns = qobject_cast<QPushButton*>(dialog.GetDlgItem(3));
        for (auto _ : state) {
            // click() calls directly connected slots before it returns; the row count is checked
            // straight away and relies on that.
            getAllRuns->click();
            if (dialog.rowCount() != CArchiveDlg::kMaxRows) {
                lumbench::fail(state, "the list has " + std::to_string(dialog.rowCount()) + " rows");
                break;
            }
        }
        // Reached after a failed check as well, since break leaves only the loop. Without it
        // DoModal would not return and the benchmark would hang.
        dialog.EndDialog(IDOK);
    });
    dialog.DoModal();
    // Elapsed seconds over iterations / 1000: milliseconds per fill.
    state.counters["ms_per_fill"] = benchmark::Counter(static_cast<double>(state.iterations()) / 1000.0,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    freeLanguageLibrary();
    deleteAppSettings();
    fs::remove_all(root);
}
BENCHMARK(BM_FillTheListWith2000Rows)->UseRealTime()->Unit(benchmark::kMillisecond);

const bool g_figures = [] {
    lumbench::figure("archive list: 2000 rows filled", "BM_FillTheListWith2000Rows", "ms_per_fill", "ms");
    return true;
}();

} // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform plugin on construction. The 0
    // keeps a platform already set in the environment, so the dialog can still be watched on a
    // real screen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    applyLumenoStyle(app);
    GuiLoop loop;
    return lumbench::runMain("archive_list", argc, argv);
}
