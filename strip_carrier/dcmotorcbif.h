#pragma once
// Receiver of the end of one DC-motor run (DCMotorThread). Called on the
// DC-motor thread; the station only turns it into an event of its own.
class DCMotorCbIf {
public:
    virtual ~DCMotorCbIf() = default;
    // The device library refused the start or failed to set the output.
    virtual void dcMotorFailed() = 0;
    // The run ended normally.
    virtual void dcMotorDone() = 0;
};
