/*
 * Turns the callbacks of the session, the barcode reader and the printer into posts of one window
 * message. Each ic method picks an event code and hands it to prPost, which sends it to the window
 * stored last by setWindow. Where an object goes along, its address travels as a bare integer, so
 * the disposer given to the post and the type deleteEventObject derives from the code must both
 * match the object's real type.
 */
#include "CallBackHandler.h"

#include "BarExternalBarcodeReader.h"
#include "PriInternalPrinter.h"
#include "Session.h"
#include "barbarcode16.h"
#include "barbarcodetext.h"
#include "erherror.h"

#include "LanguageFormat.h"
#include "MessageBox.h"

#include <string>

namespace {

void deleteError(plat::MessageId, plat::WParam, plat::LParam param) {
    delete reinterpret_cast<ERHError*>(param);
}

void deleteBarcode16(plat::MessageId, plat::WParam, plat::LParam param) {
    delete reinterpret_cast<BarBarcode16*>(param);
}

void deleteBarcodeText(plat::MessageId, plat::WParam, plat::LParam param) {
    delete reinterpret_cast<BarBarcodeText*>(param);
}

// The type is lost here, so whoever takes the parameter back must cast it to the same pointer type
// that was passed in.
plat::LParam asParam(const void* object) {
    return reinterpret_cast<plat::LParam>(object);
}

} // namespace

plat::MessageId registerLumenoEventMessage() {
    return plat::registerWindowMessage(L"LUMENO_EVENT");
}

// Set at run time, so a static initialiser in another source file may still read 0 if it runs
// earlier.
const plat::MessageId g_lumenoEventMessage = registerLumenoEventMessage();

// Created with new and not destroyed at program exit, so a report arriving late from another
// thread still finds the object.
CallBackHandler* CallBackHandler::instance() {
    static CallBackHandler* handler = new CallBackHandler;
    return handler;
}

CallBackHandler::~CallBackHandler() {
    m_hWnd.store(nullptr);
}

// A report that has already loaded the old handle in prPost still goes to the old window; only
// later loads see the new one.
void CallBackHandler::setWindow(plat::WindowHandle window) {
    m_hWnd.store(window);
}

// Does nothing while there is no session and does not remember the attempt, so it has to be called
// once the session exists. The main view calls it after the system start-up for that reason.
void CallBackHandler::registerWithSession() {
    if (Session* session = Session::instance()) {
        session->setItsSessionCbif(this);
    }
}

void CallBackHandler::registerWithExternalBarcodeReader() {
    if (BarExternalBarcodeReader* reader = BarExternalBarcodeReader::instance()) {
        reader->inRegisterCaller(this);
    }
}

void CallBackHandler::registerWithInternalPrinter() {
    if (PriInternalPrinter* printer = PriInternalPrinter::instance()) {
        printer->inRegisterCaller(this);
    }
}

// onDrop stays null for codes without an object; a report with an object must name its disposer,
// or an undelivered one would leak.
void CallBackHandler::prPost(GuiEventCode code, plat::LParam param, plat::MessageDisposer onDrop) {
    // The result is not examined: an object that cannot be delivered has
    // been deleted by its disposer.
    plat::postMessage(m_hWnd.load(), g_lumenoEventMessage, static_cast<plat::WParam>(code), param, onDrop);
}

void CallBackHandler::icRunCompleted() {
    prPost(GuiEventCode::RunCompleted);
}

void CallBackHandler::icError(ERHError* error) {
    prPost(GuiEventCode::Error, asParam(error), deleteError);
}

void CallBackHandler::icStartUpFinished() {
    prPost(GuiEventCode::StartUpFinished);
}

void CallBackHandler::icLidClosed() {
    prPost(GuiEventCode::LidClosed);
}

void CallBackHandler::icLidOpened() {
    prPost(GuiEventCode::LidOpened);
}

void CallBackHandler::icAnalyseStepDone() {
    prPost(GuiEventCode::AnalyseStepDone);
}

// Arrives as an error with parameter 0, so a receiver must test the parameter before reading a
// record from it. The main view's prOnError takes the error code as -1 then.
void CallBackHandler::icRotatedToHome() {
    prPost(GuiEventCode::Error);
}

void CallBackHandler::icRotateOneDone() {
    prPost(GuiEventCode::RotateOneDone);
}

void CallBackHandler::icServiceRunFinished() {
    prPost(GuiEventCode::Error);
}

void CallBackHandler::icScanStripsDone() {
    prPost(GuiEventCode::ScanStripsDone);
}

void CallBackHandler::icScanStripsWarning(ERHError* warning) {
    prPost(GuiEventCode::ScanStripsWarning, asParam(warning), deleteError);
}

void CallBackHandler::icServiceNotify() {
    prPost(GuiEventCode::ServiceNotify);
}

void CallBackHandler::icDisconnectedFromPC() {
    prPost(GuiEventCode::DisconnectedFromPC);
}

void CallBackHandler::icShakeDone() {
    prPost(GuiEventCode::Error);
}

void CallBackHandler::icSystemFlushed() {
    prPost(GuiEventCode::SystemFlushed);
}

void CallBackHandler::icSystemRinsed() {
    prPost(GuiEventCode::SystemRinsed);
}

// Shares its code with icServiceNotify, and neither passes a parameter, so the receiver cannot
// tell the two apart.
void CallBackHandler::icTestPrintDone() {
    prPost(GuiEventCode::ServiceNotify);
}

void CallBackHandler::icWashBufferChanged() {
    prPost(GuiEventCode::WashBufferChanged);
}

void CallBackHandler::icAnalyseFinished() {
    prPost(GuiEventCode::AnalyseFinished);
}

void CallBackHandler::icNeedlesWashed() {
    prPost(GuiEventCode::NeedlesWashed);
}

void CallBackHandler::icBarcodeTextRead(BarBarcodeText* text) {
    prPost(GuiEventCode::BarcodeTextRead, asParam(text), deleteBarcodeText);
}

void CallBackHandler::icBarcode16Read(BarBarcode16* code) {
    prPost(GuiEventCode::Barcode16Read, asParam(code), deleteBarcode16);
}

void CallBackHandler::icPrinterError(ERHError* error) {
    prPost(GuiEventCode::Error, asParam(error), deleteError);
}

// The code alone decides the type to delete, so these cases must agree with the ic methods that
// post an object. A new code carrying one needs its own case, since the default leaves the
// parameter alone.
void deleteEventObject(plat::WParam code, plat::LParam param) {
    if (param == 0) {
        return;
    }
    switch (static_cast<GuiEventCode>(code)) {
    case GuiEventCode::Error:
    case GuiEventCode::ScanStripsWarning:
        delete reinterpret_cast<ERHError*>(param);
        break;
    case GuiEventCode::Barcode16Read:
        delete reinterpret_cast<BarBarcode16*>(param);
        break;
    case GuiEventCode::BarcodeTextRead:
        delete reinterpret_cast<BarBarcodeText*>(param);
        break;
    default:
        break;
    }
}

void reportUnexpectedEvent(plat::WParam code, plat::LParam param) {
    constexpr int kUnexpectedReportText = 259;
    // Deleted before the text is loaded, so the object is freed even when no box appears; the
    // caller must not touch param afterwards. The code is a plain number and stays usable: an
    // unhandled LidOpened puts 4 into the text.
    deleteEventObject(code, param);
    std::wstring text;
    if (loadLanguageString(text, kUnexpectedReportText)) {
        showMessageBox(formatLanguageText(text, static_cast<int>(code)), 2, 0);
    }
}
