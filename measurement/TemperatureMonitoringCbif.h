#pragma once
// What the temperature regulation reports to its caller, on the regulation's
// own thread. A receiver only records or queues the report and returns.
class ERHError;

class TemperatureMonitoringCbif {
public:
    virtual ~TemperatureMonitoringCbif() = default;
    // The receiver owns the record.
    virtual void icTemperatureError(ERHError* error) = 0;
    // Never called.
    virtual void icTemperatureReserved() = 0;
    virtual void icRegulationStopped() = 0;
    virtual void icTemperatureInRange() = 0;
    virtual void icTemperatureOutOfRange() = 0;
};
