/*
 * Maps each dialog kind to the function that creates it: run has make look up and call the maker,
 * then shows the dialog modally and destroys it on return.
 */
#include "DialogFactory.h"

#include "ScreenLog.h"

#include "LumLog.h"

// Built on the first call, so file-scope registrations can use it whatever order the .cpp files
// are initialised in.
DialogFactory& DialogFactory::instance() {
    static DialogFactory factory;
    return factory;
}

DialogMaker DialogFactory::add(ViewDialog dialog, DialogMaker maker) {
    DialogMaker previous;
    auto it = m_makers.find(dialog);
    if (it != m_makers.end()) {
        previous = std::move(it->second);
        m_makers.erase(it);
    }
    // An empty maker is never stored, so has and make can take an entry as callable.
    if (maker) {
        m_makers[dialog] = std::move(maker);
    }
    return previous;
}

bool DialogFactory::has(ViewDialog dialog) const {
    return m_makers.count(dialog) != 0;
}

std::unique_ptr<LumDialog> DialogFactory::make(ViewDialog dialog, DialogContext& context) const {
    auto it = m_makers.find(dialog);
    if (it == m_makers.end()) {
        LUM_LOG_ERROR(0, L"The %S dialog is not available", viewDialogName(dialog));
        screenLog(std::string("the ") + viewDialogName(dialog) + " dialog is not available");
        return nullptr;
    }
    return it->second(context);
}

int DialogFactory::run(ViewDialog dialog, DialogContext& context) const {
    std::unique_ptr<LumDialog> made = make(dialog, context);
    return made ? made->DoModal() : IDCANCEL;
}
