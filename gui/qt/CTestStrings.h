#pragma once
// The test strings dialog (dialog 150): shows the texts of the loaded
// language library one after the other (Test Next msg) or the text of a
// number typed in (View msg). Changes nothing. GUI thread only.
#include "LumDialog.h"

#include <string>

struct DialogContext;

class CTestStrings : public LumDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 150;
    static constexpr unsigned kMaxNumber = 10000;
    // Test Next msg tries the numbers below this one.
    static constexpr int kWalkEnd = 2000;
    // Texts are read up to this many characters.
    static constexpr int kTextChars = 256;

    explicit CTestStrings(DialogContext& context);
    CTestStrings(QWidget* opener, QRect openerClient);

    unsigned stringNumber() const { return m_stringNumber; }
    int walkPosition() const { return m_walkPosition; }

protected:
    void OnInitDialog() override;
    void OnCommand(int id) override;

private:
    void OnTestNext();
    void OnViewString();
    // Takes the number from the edit (true) or shows the validation prompt
    // and leaves the focus on the edit (false); the walk starts again.
    bool takeValues();
    static bool loadText(unsigned number, std::wstring& text);

    unsigned m_stringNumber = 0;
    int m_walkPosition = 0;
};
