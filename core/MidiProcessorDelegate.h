#pragma once

namespace kestrun
{
/** Receives incoming notes and wheel moves for display. Called on the audio thread: store and return. */
class MidiProcessorDelegate
{
public:
    virtual ~MidiProcessorDelegate() = default;

    virtual void noteOn (int note, bool alternate) = 0;
    virtual void noteOff (int note, bool alternate) = 0;
    /** 0 to 1, centre 0.5. */
    virtual void pitchWheelMoved (float position) = 0;
    /** 0 to 1. */
    virtual void modWheelMoved (float position) = 0;
};

/** The display receiver an instrument editor attaches while it exists. */
class InstrumentProcessorDelegate : public MidiProcessorDelegate
{
};
} // namespace kestrun
