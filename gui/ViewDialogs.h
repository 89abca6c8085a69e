#pragma once
// The dialogs the main view opens, as the view asks for them: which one, and
// what passes between one and the next. The window layer opens them
// (ViewDialogOpener); the view knows none of their classes.
#include <string>

enum class ViewDialog {
    Protocol,    // operator and patient identification
    RunList,     // scan, patient identities, the run
    Settings,
    Archive,
    TestStrings,
    Analyse,     // the run, opened by the run list
};

// What the view hands a dialog and gets back from it.
struct DialogArgs {
    // PatientIdInputMode: set by the protocol dialog when it ends with OK,
    // given to the run list.
    int inputMode = 0;
};

// A short name for logs ("protocol", "run list", ...).
const char* viewDialogName(ViewDialog dialog);

class ViewDialogOpener {
public:
    virtual ~ViewDialogOpener() = default;
    // Runs the dialog modally and returns its result (IDOK, IDCANCEL, ...);
    // IDCANCEL when that dialog cannot be opened.
    virtual int openDialog(ViewDialog dialog, DialogArgs& args) = 0;
};
