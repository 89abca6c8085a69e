#pragma once
// Stand-in for the lid when the start-up switch LidEmul is 1: no hardware,
// no ini. Opening pauses 500 ms and closing 1000 ms on the emulator's own
// thread, then reports opened or closed; an armed failure reports 17000
// instead.
//
//   Emulating --evEmulOpenLid / trEmulateOpen--> Emulating
//   Emulating --evEmulCloseLid / trEmulateClose--> Emulating
#include "Lid.h"

#include "oxf/OMThread.h"
#include "plareactive.h"
#include "tstemulator.h"

#include <atomic>
#include <cstdint>

class LidEmul : public OMThread, public PLAReactive, public Lid, public TstEmulator {
public:
    enum class State { None, Emulating };
    static constexpr uint32_t kOpenPauseMs = 500;
    static constexpr uint32_t kClosePauseMs = 1000;

    LidEmul();
    ~LidEmul() override;

    bool classInvariant() const override;
    void inCloseLid(LidCbif* pCaller) override;
    ERHError* inInitialise(AppSettings* /*settings*/) override { return nullptr; }
    void openLidSequence(LidCbif* /*pCaller*/) override {}
    void inOpenLid(LidCbif* pCaller) override;
    ERHError* moveRadialToDoorOpenPosition() override { return nullptr; }

    int startBehavior() override;
    void enterDefaultState() override;
    int dispatchEvent(OMEventId id) override;

    // The emulated sequences (the emulator's thread).
    void trEmulateOpen();
    void trEmulateClose();

    State getState() const { return m_state; }
    LidCbif* getItsLidCbif() const { return itsLidCbif.load(); }

private:
    bool acceptRequest(LidCbif* pCaller);
    // The report after the pause: the armed failure, else done.
    void report(uint32_t pauseMs, void (LidCbif::*done)());

    State m_state = State::None;
    std::atomic<LidCbif*> itsLidCbif{nullptr};
};
