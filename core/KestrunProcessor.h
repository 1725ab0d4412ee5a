#pragma once

#include "core/InstrumentProcessor.h"

namespace kestrun
{
/** The instrument as the plug-in wrappers create it. */
class KestrunProcessor final : public InstrumentProcessor
{
public:
    KestrunProcessor();

    juce::AudioProcessorEditor* createEditor() override;

    void setXAxis (float value, bool alternate) override;
    void setYAxis (float value, bool alternate) override;

private:
    void setAxis (int index, float value, bool alternate);
};
} // namespace kestrun
