#pragma once
// Receiver of a wash station's reports. Called on the station's thread.
class ERHError;

class WashCbif {
public:
    virtual ~WashCbif() = default;
    // The flush (Wash::inFlush) has ended.
    virtual void flushDone() = 0;
    // Never called by a station; a receiver treats them as error reports and
    // takes the record over.
    virtual void washError2(ERHError* error) = 0;
    virtual void washError3(ERHError* error) = 0;
    // Station 1 has washed the strip in front of it, or found nothing to wash.
    virtual void wash1Done() = 0;
    // Any wash request failed; the receiver takes the record over.
    virtual void washError(ERHError* error) = 0;
    // The same as wash1Done for station 2.
    virtual void wash2Done() = 0;
    // The needle wash (Wash::inWashNeedle) has ended.
    virtual void needleWashDone() = 0;
};
