#pragma once
// Where the main view's dialogs come from. Each dialog registers its maker
// once, in its own .cpp, with a file-scope DialogRegistration:
//
//   static const DialogRegistration kArchive(ViewDialog::Archive, [](DialogContext& c) {
//       return std::make_unique<CArchiveDlg>(c);
//   });
//
// The view asks through ViewDialogOpener (LumenoViewWidget), which makes the
// dialog here and runs it modally; a dialog without a maker opens nothing
// (logged on channel 0 and on the screen log) and counts as IDCANCEL.
// GUI thread only.
#include "LumDialog.h"
#include "ViewDialogs.h"

#include <QRect>

#include <functional>
#include <map>
#include <memory>

class CLumenoView;
class QWidget;

// What a dialog is given by its opener.
struct DialogContext {
    QWidget* opener = nullptr;  // parent of the dialog
    QRect openerClient;         // the opener's client rectangle
    CLumenoView* view = nullptr; // the main view
    DialogArgs& args;           // in and out (the patient id input mode)
};

using DialogMaker = std::function<std::unique_ptr<LumDialog>(DialogContext& context)>;

class DialogFactory {
public:
    static DialogFactory& instance();

    // Replaces the dialog's maker and returns the one it had (empty when
    // none); an empty maker removes it.
    DialogMaker add(ViewDialog dialog, DialogMaker maker);
    bool has(ViewDialog dialog) const;
    // The new dialog, or null (logged) when it has no maker.
    std::unique_ptr<LumDialog> make(ViewDialog dialog, DialogContext& context) const;
    // Makes and runs it; IDCANCEL without a maker.
    int run(ViewDialog dialog, DialogContext& context) const;

private:
    std::map<ViewDialog, DialogMaker> m_makers;
};

struct DialogRegistration {
    DialogRegistration(ViewDialog dialog, DialogMaker maker) {
        DialogFactory::instance().add(dialog, std::move(maker));
    }
};
