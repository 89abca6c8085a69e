/*
 * Holds an error code and two qualifiers, fixed at construction, plus an optional attachment that
 * can be exchanged later.
 */
#include "erherror.h"

#include "placontract.h"

ERHError::ERHError(int errorCode, int param1, int param2)
    : m_errorCode(errorCode), m_param2(param2), m_param1(param1) {
    PLA_INVARIANT(classInvariant());
}

ERHError::~ERHError() {
    m_attachment.reset();
}

int ERHError::getErrorCode() const {
    PLA_INVARIANT(classInvariant());
    return m_errorCode;
}

int ERHError::getParam2() const {
    PLA_INVARIANT(classInvariant());
    return m_param2;
}

int ERHError::getParam1() const {
    PLA_INVARIANT(classInvariant());
    return m_param1;
}

// Passing null just drops the current attachment. Pointers obtained earlier from getAttachment are
// invalid after this call.
void ERHError::attach(std::unique_ptr<Attachment> attachment) {
    m_attachment = std::move(attachment);
}

// "this != 0": always true for a live object in C++.
bool ERHError::classInvariant() const {
    return true;
}
