/*
 * Gives each dialog a fixed name for logs; a value outside the enumeration passes the switch and
 * becomes "unknown".
 */
#include "ViewDialogs.h"

const char* viewDialogName(ViewDialog dialog) {
    switch (dialog) {
    case ViewDialog::Protocol:
        return "protocol";
    case ViewDialog::RunList:
        return "run list";
    case ViewDialog::Settings:
        return "settings";
    case ViewDialog::Archive:
        return "archive";
    case ViewDialog::TestStrings:
        return "test strings";
    case ViewDialog::Analyse:
        return "analyse";
    }
    return "unknown";
}
