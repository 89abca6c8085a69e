/*
 * Turns an error record into a message box, taking its number first because the record is deleted
 * before the lookups. Text and severity are looked up separately, so a number can have one without
 * the other.
 */
#include "ErrorReport.h"

#include "ErrorTranslation.h"
#include "LanguageFormat.h"
#include "MessageBox.h"

#include "erherror.h"

#include <string>

int showErrorReport(ERHError* error) {
    const int number = error != nullptr ? error->getErrorCode() : -1;
    delete error;
    const ErrorTranslation translation;
    int severity = 0;
    int textNumber = 0;
    translation.getSeverity(number, severity);
    const bool known = translation.getMessageId(number, textNumber);
    std::wstring text;
    if (!loadLanguageString(text, textNumber)) {
        return 0;
    }
    if (!known) {
        text = formatLanguageText(text, number);
    }
    return showMessageBox(text, severity, 0);
}
