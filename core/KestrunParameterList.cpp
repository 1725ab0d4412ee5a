/*
 * Builds the instrument's table of 271 parameter slots. A local KestrunParameterSpecs catalogue
 * holds every range, curve and label recipe. A Declarer turns each call into a ParameterList add
 * call, so the constructor reads as one call per slot. The order of those calls, not the slot
 * numbers, sets the order the host sees, and it often differs from index order. Display-only slots
 * for meters and views are declared last, and two overrides return fixed lists of slot indices.
 */
#include "core/KestrunParameterList.h"

#include "core/ModulationDestinations.h"

#include <array>
#include <string_view>
#include <tuple>
#include <utility>

namespace kestrun
{
namespace
{
using namespace ParameterFlags;

// Returns an empty string for any index outside 0..N-1, whether negative or too large. With the
// five play-mode labels, index 4 gives "Random" and index 5 gives "".
template <size_t N>
std::string labelAt (const std::array<std::string_view, N>& labels, int index)
{
    if (index < 0 || static_cast<size_t> (index) >= N)
        return {};
    return std::string (labels[static_cast<size_t> (index)]);
}

std::string syncModeLabel (int index)
{
    // Used by both the arpeggiator and the LFO sync-mode specs, whose ranges of 0..2 match these
    // three labels one to one.
    static constexpr std::array<std::string_view, 3> labels { "Free", "Sync", "Beat" };
    return labelAt (labels, index);
}

std::string playModeLabel (int index)
{
    // Five labels for arpeggiatorPlayMode's range of 0..4.
    static constexpr std::array<std::string_view, 5> labels { "Normal", "Up", "Down", "Up & Down", "Random" };
    return labelAt (labels, index);
}

std::string waveshaperAlgorithmLabel (int index)
{
    // Six labels, one for each integer in waveshaperAlgorithm's range of 0..5.
    static constexpr std::array<std::string_view, 6> labels { "Hard Clip", "Soft Clip", "Hyperbolic Tangent",
                                                              "Exponential", "Sigmoid", "Sinoid Fold" };
    return labelAt (labels, index);
}

std::string delaySyncModeLabel (int index)
{
    static constexpr std::array<std::string_view, 2> labels { "Free", "Sync" };
    return labelAt (labels, index);
}

std::string motionModeLabel (int index)
{
    static constexpr std::array<std::string_view, 5> labels { "Sync", "Beat", "Note Jump", "Note Reset", "Arp Reset" };
    return labelAt (labels, index);
}

std::string slideModeLabel (int index)
{
    static constexpr std::array<std::string_view, 2> labels { "Absolute", "Relative" };
    return labelAt (labels, index);
}

std::string stepsPerBeatLabel (int index)
{
    // The 13 labels pair by position with the 13 values of the stepsPerBeat value list. Entry 0
    // (value 0) reads "Off" and entry 5 (value 1) reads "1/4", so the two lists must change
    // together.
    static constexpr std::array<std::string_view, 13> labels { "Off", "4 bars", "2 bars", "1 bar", "1/2", "1/4", "1/8",
                                                               "1/8T", "1/16", "1/16T", "1/32", "1/64", "1/128" };
    return labelAt (labels, index);
}

std::string fmRatioLabel (int index)
{
    // The first two entries of the fmRatio value list are fractions, so they get fixed text.
    // Indices 2..13 print index - 1, so 2 gives "1" and 13 gives "12", matching the list's 14
    // values. Anything else gives "".
    if (index == 0)
        return "0.25";
    if (index == 1)
        return "0.5";
    if (index < 0 || index > 13)
        return {};
    return std::to_string (index - 1);
}

// Takes the spec by value and returns the changed copy, so a catalogue entry never shares state
// with its source spec. The from and to functions must be inverses of each other.
ParameterSpec withConversion (ParameterSpec spec, ParameterConversion from, ParameterConversion to)
{
    spec.fromNormalised = from;
    spec.toNormalised = to;
    return spec;
}

// Like withConversion, this returns an altered copy and replaces only the label function.
ParameterSpec withLabels (ParameterSpec spec, ValueLabelFunction labelFunction)
{
    spec.labelFunction = labelFunction;
    return spec;
}

// Each helper pairs the from and to functions of one curve, so a spec can't end up with mismatched
// directions.
ParameterSpec cubic (ParameterSpec spec) { return withConversion (std::move (spec), cubicFromNormalised, cubicToNormalised); }
ParameterSpec squared (ParameterSpec spec) { return withConversion (std::move (spec), squareFromNormalised, squareToNormalised); }
ParameterSpec squareRooted (ParameterSpec spec) { return withConversion (std::move (spec), squareRootFromNormalised, squareRootToNormalised); }
ParameterSpec pitched (ParameterSpec spec) { return withConversion (std::move (spec), frequencyFromNormalised, frequencyToNormalised); }

/** The catalogue of specs; every spec-based parameter copies one of these. */
struct KestrunParameterSpecs
{
    // Ranges are in display units, for example -60..12 dB for outputVolume. Defaults passed to
    // Declarer use the same units.
    ParameterSpec onOff = makeRangeSpec (0, 1, Switch, { Unsmoothed });
    ParameterSpec unit = makeRangeSpec (0, 1, Decimal, {});
    ParameterSpec unitUnsmoothed = makeRangeSpec (0, 1, Decimal, { Unsmoothed });
    ParameterSpec bipolarUnit = makeRangeSpec (-1, 1, Decimal, {});
    ParameterSpec percent = makeRangeSpec (0, 100, Percent, {});
    ParameterSpec percentUnsmoothed = makeRangeSpec (0, 100, Percent, { Unsmoothed });
    ParameterSpec bipolarPercent = makeRangeSpec (-100, 100, Percent, {});
    ParameterSpec percentFraction = makeRangeSpec (0, 100, Percent, {}, 0.01f);
    ParameterSpec bipolarPercentFraction = makeRangeSpec (-100, 100, Percent, {}, 0.01f);
    ParameterSpec semitones = makeRangeSpec (-12, 12, Integer, {});
    // frequency and filterFrequency cover the same 20..20000 range but use different curves and
    // flags. Noise and delay filters use the first, the bus filters the second.
    ParameterSpec frequency = cubic (makeRangeSpec (20, 20000, Frequency, { LinearFrequency }));
    ParameterSpec filterResonance = makeRangeSpec (-24, 24, Decibels, { DisplayInUnits });
    ParameterSpec filterFrequency = pitched (makeRangeSpec (20, 20000, Frequency, { DisplayInUnits }));
    ParameterSpec envelopeTime = cubic (makeRangeSpec (2, 16000, Milliseconds, {}));
    ParameterSpec outputVolume = squared (makeRangeSpec (-60, 12, Decibels, {}));
    ParameterSpec glideTime = cubic (makeRangeSpec (0, 4000, Milliseconds, {}));
    ParameterSpec unisonVoices = makeRangeSpec (1, 7, Integer, { Unsmoothed });
    ParameterSpec stereoSpread = makeRangeSpec (-200, 200, Percent, {}, 0.01f);
    ParameterSpec fmAmount = makeRangeSpec (0, 100, Percent, {}, 0.005f);
    ParameterSpec vibratoRate = squared (makeRangeSpec (0.25f, 20, Rate, {}));
    // Shares its range and labels with lfoSyncMode, but as a separate entry so either can change
    // alone.
    ParameterSpec arpeggiatorSyncMode = withLabels (makeRangeSpec (0, 2, Integer, { Unsmoothed, TextChoice }), syncModeLabel);
    ParameterSpec arpeggiatorPlayMode = withLabels (makeRangeSpec (0, 4, Integer, { Unsmoothed, TextChoice }), playModeLabel);
    // Sixteen fractions, longest first. The constructor's default of {1, 16} is one of them.
    // Unlike lfoRate, this passes true as the second argument.
    SyncRateParameterSpec arpeggiatorRate = makeSyncRateSpec ({ { 4, 1 }, { 2, 1 }, { 1, 1 }, { 1, 2 }, { 3, 8 }, { 1, 3 }, { 5, 16 }, { 1, 4 },
                                                                { 3, 16 }, { 1, 6 }, { 1, 8 }, { 1, 12 }, { 1, 16 }, { 1, 24 }, { 1, 32 }, { 1, 64 } },
                                                              true, { TextChoice });
    ParameterSpec arpeggiatorRepeat = makeRangeSpec (1, 8, Integer, { Unsmoothed });
    ParameterSpec arpeggiatorOctaves = makeRangeSpec (0, 5, Integer, { Unsmoothed });
    ParameterSpec arpeggiatorFreeRate = cubic (makeRangeSpec (20, 4000, Milliseconds, {}));
    ParameterSpec keyboardTracking = makeRangeSpec (-100, 100, Percent, {}, 0.01f);
    ParameterSpec gate = makeRangeSpec (0, 100, Percent, { Unsmoothed });
    // Fourteen ratios in ascending order; fmRatioLabel's index arithmetic depends on this exact
    // layout.
    ParameterSpec fmRatio = makeValueListSpec ({ 0.25f, 0.5f, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }, {}, fmRatioLabel);
    ParameterSpec oscillatorGain = squareRooted (makeRangeSpec (-90, 0, Decibels, {}));
    ParameterSpec octave = makeRangeSpec (-4, 4, Integer, {});
    ParameterSpec fineTune = makeRangeSpec (-50, 50, Percent, {}, 0.01f);
    ParameterSpec routing = makeRangeSpec (0, 2, Integer, { Unsmoothed });
    ParameterSpec drive = makeRangeSpec (-12, 60, Decibels, {});
    ParameterSpec waveshaperAlgorithm = withLabels (makeRangeSpec (0, 5, Integer, { Unsmoothed, TextChoice }), waveshaperAlgorithmLabel);
    ParameterSpec bitDepth = makeRangeSpec (0, 16, Decimal, {});
    ParameterSpec lowBandFrequency = cubic (makeRangeSpec (20, 3000, Frequency, { LinearFrequency }));
    ParameterSpec highBandFrequency = cubic (makeRangeSpec (300, 20000, Frequency, { LinearFrequency }));
    ParameterSpec threshold = makeRangeSpec (-60, 0, Decibels, {});
    ParameterSpec compressorAttack = cubic (makeRangeSpec (0.1f, 50, Milliseconds, {}));
    ParameterSpec compressorRelease = cubic (makeRangeSpec (1, 1000, Milliseconds, {}));
    ParameterSpec bandGain = makeRangeSpec (-24, 24, Decibels, {});
    ParameterSpec delayTime = cubic (makeRangeSpec (1, 2000, Milliseconds, {}));
    ParameterSpec delaySyncMode = withLabels (makeRangeSpec (0, 1, Integer, { Unsmoothed, TextChoice }), delaySyncModeLabel);
    // Thirteen fractions; the DelaySyncTime default of {3, 16} is among them.
    SyncRateParameterSpec delayRate = makeSyncRateSpec ({ { 1, 1 }, { 1, 2 }, { 3, 8 }, { 1, 3 }, { 5, 16 }, { 1, 4 }, { 3, 16 },
                                                          { 1, 6 }, { 1, 8 }, { 1, 12 }, { 1, 16 }, { 1, 24 }, { 1, 32 } },
                                                        true, { TextChoice });
    ParameterSpec feedback = makeRangeSpec (0, 100, Percent, {}, 0.01f);
    ParameterSpec reverbLength = cubic (makeRangeSpec (0.2f, 16, Seconds, {}));
    ParameterSpec reverbColor = cubic (makeRangeSpec (800, 18000, Frequency, { LinearFrequency }));
    ParameterSpec preDelay = makeRangeSpec (10, 200, Milliseconds, {});
    ParameterSpec lowCut = cubic (makeRangeSpec (20, 4000, Frequency, { LinearFrequency }));
    ParameterSpec modulationRate = makeRangeSpec (0.5f, 12.5f, Rate, {});
    ParameterSpec lfoSyncMode = withLabels (makeRangeSpec (0, 2, Integer, { Unsmoothed, TextChoice }), syncModeLabel);
    // Twenty-one fractions, from 128/1 down to 1/64. Lfo blocks default to {1, 2}.
    SyncRateParameterSpec lfoRate = makeSyncRateSpec ({ { 128, 1 }, { 64, 1 }, { 32, 1 }, { 16, 1 }, { 8, 1 }, { 4, 1 }, { 2, 1 },
                                                        { 1, 1 }, { 1, 2 }, { 3, 8 }, { 1, 3 }, { 5, 16 }, { 1, 4 }, { 3, 16 },
                                                        { 1, 6 }, { 1, 8 }, { 1, 12 }, { 1, 16 }, { 1, 24 }, { 1, 32 }, { 1, 64 } },
                                                      false, { TextChoice });
    ParameterSpec lfoFreeRate = cubic (makeRangeSpec (0.015625f, 40, Rate, {}));
    ParameterSpec timeShape = makeRangeSpec (-0.95f, 0.95f, Decimal, {});
    ParameterSpec smoothTime = makeRangeSpec (0, 500, Milliseconds, {});
    ParameterSpec motionMode = withLabels (makeRangeSpec (0, 4, Integer, { Unsmoothed, TextChoice }), motionModeLabel);
    // Thirteen values, in the same order as stepsPerBeatLabel's labels.
    ParameterSpec stepsPerBeat = makeValueListSpec ({ 0, 0.0625f, 0.125f, 0.25f, 0.5f, 1, 2, 3, 4, 6, 8, 16, 32 }, {}, stepsPerBeatLabel);
    ParameterSpec stepCurve = makeRangeSpec (0, 4, Integer, { Unsmoothed });
    ParameterSpec performanceCurve = makeRangeSpec (-0.95f, 0.95f, Decimal, { Unsmoothed });
    ParameterSpec slideMode = withLabels (makeRangeSpec (0, 1, Integer, { Unsmoothed, TextChoice }), slideModeLabel);
    // Holds one destination-choice spec per modulation source number. It is built by an
    // immediately invoked lambda so the array can be filled in its member initialiser.
    // Declarer::destination indexes it with a ModulationSource, so every enumerator must stay
    // below modulationSourceCount.
    std::array<ParameterSpec, modulationSourceCount> destinations = []
    {
        std::array<ParameterSpec, modulationSourceCount> result;
        for (int n = 0; n < modulationSourceCount; ++n)
            result[static_cast<size_t> (n)] = makeDestinationChoiceSpec (getModulationDestinations (n));
        return result;
    }();
    // The ranges 0..7 and 0..15 cover every combination of three and four bits. UnisonState and
    // FmState use the first; the four bus-effect State slots use the second.
    ParameterSpec enableMask3 = makeRangeSpec (0, 7, Integer, { Unsmoothed });
    ParameterSpec enableMask4 = makeRangeSpec (0, 15, Integer, { Unsmoothed });
};

/** Destination-table numbers of the modulation sources. */
enum ModulationSource
{
    // These numbers index KestrunParameterSpecs::destinations and are not in name order. Envelope
    // 1 is 2, between LFO 2 and LFO 3.
    lfo1Source = 0,
    lfo2Source = 1,
    envelope1Source = 2,
    lfo3Source = 3,
    lfo4Source = 4,
    envelope2Source = 5,
    sequencerSource = 6,
    performanceSource = 7
};

/** Declares parameters in host order; the calls below are that order. */
class Declarer
{
public:
    // Keeps references only. Both the list and the spec catalogue must outlive the Declarer, which
    // holds true in the constructor, where both are live for its whole body.
    Declarer (ParameterList& l, const KestrunParameterSpecs& s) : list (l), specs (s) {}

    void spec (int index, const std::string& id, const ParameterSpec& parameterSpec, float defaultValue, int display)
    {
        list.addSpecParameter (index, id, parameterSpec, defaultValue, display);
    }

    // Integer parameters are always declared unsmoothed, and this path takes no display argument.
    void integer (int index, const std::string& id, float minimum, float maximum, float defaultValue)
    {
        list.addIntegerParameter (index, id, minimum, maximum, defaultValue, { Unsmoothed });
    }

    void syncRate (int index, const std::string& id, const SyncRateParameterSpec& parameterSpec, RateFraction defaultRate, int display)
    {
        list.addSyncRateParameter (index, id, parameterSpec, defaultRate, display);
    }

    // Destination choices always pass 0 as the display argument.
    void destination (int index, const std::string& id, ModulationSource source, float defaultValue = 0)
    {
        spec (index, id, specs.destinations[static_cast<size_t> (source)], defaultValue, 0);
    }

    /** An LFO block of 14 slots starting at base; its meter is declared with the display slots. */
    void lfo (int base, const std::string& prefix, ModulationSource source)
    {
        spec (base + 0, prefix + "SyncMode", specs.lfoSyncMode, 0, 0);
        spec (base + 1, prefix + "NoTriplets", specs.onOff, 0, 0);
        spec (base + 2, prefix + "Retrigger", specs.onOff, 0, 0);
        syncRate (base + 3, prefix + "SyncRate", specs.lfoRate, { 1, 2 }, 1);
        spec (base + 4, prefix + "TimeOffset", specs.percentFraction, 0, 1);
        spec (base + 5, prefix + "FreeRate", specs.lfoFreeRate, 1, 1);
        spec (base + 7, prefix + "TimeShape", specs.timeShape, 0, 1);
        spec (base + 8, prefix + "Smooth", specs.smoothTime, 0, 1);
        integer (base + 6, prefix + "Waveform", 0, 5, 0);
        modulationSlots (base + 10, prefix, source, 1);
    }

    /** A modulation-envelope block of 9 slots starting at base. */
    void envelope (int base, const std::string& prefix, ModulationSource source)
    {
        // Uses the same defaults as the amplitude envelope: 4, 100 and 500 ms with 0.85 sustain.
        // Velocity lands at base+4, so 141 for Envelope1 and 178 for Envelope2, both of which
        // appear in the randomisation exclusions.
        spec (base + 0, prefix + "Attack", specs.envelopeTime, 4, 1);
        spec (base + 1, prefix + "Decay", specs.envelopeTime, 100, 1);
        spec (base + 2, prefix + "Sustain", specs.unit, 0.85f, 1);
        spec (base + 3, prefix + "Release", specs.envelopeTime, 500, 1);
        spec (base + 4, prefix + "Velocity", specs.percentUnsmoothed, 0, 0);
        modulationSlots (base + 5, prefix, source, 1);
    }

    /**
        Two destination/amount pairs at base .. base + 3 (destination first in
        index order, amount first in host order).
    */
    void modulationSlots (int base, const std::string& prefix, ModulationSource source, int amountDisplay,
                          float firstDestination = 0, float firstAmount = 0)
    {
        // Only the first pair takes caller defaults; the second pair always starts at 0. The
        // mod-wheel call uses this to route vibrato by default.
        spec (base + 1, prefix + "Amount1", specs.bipolarPercent, firstAmount, amountDisplay);
        destination (base + 0, prefix + "Destination1", source, firstDestination);
        spec (base + 3, prefix + "Amount2", specs.bipolarPercent, 0, amountDisplay);
        destination (base + 2, prefix + "Destination2", source);
    }

    // floats is the number of values the slot carries, for example 2 for Peak and 6 for
    // CompressorView.
    void display (int index, const std::string& id, int floats) { list.addUiParameter (index, id, floats); }

private:
    ParameterList& list;
    const KestrunParameterSpecs& specs;
};

// Pads single digits to two, so step 1 becomes "01" and step 16 stays "16". The only caller passes
// 1..16.
std::string twoDigits (int n)
{
    auto text = std::to_string (n);
    if (n < 10)
        text.insert (text.begin(), '0');
    return text;
}
} // namespace

// Every slot index passed below must lie under slotCount, which is 271.
KestrunParameterList::KestrunParameterList()
    : ParameterList (slotCount)
{
    // s lives only for this constructor. That works because parameters copy their spec rather than
    // refer to it.
    const KestrunParameterSpecs s;
    Declarer d (*this, s);

    // General and voice.
    d.spec (0, "OutputVolume", s.outputVolume, -6, 0);
    // A range of 1..12 with a default of 2. Slot 3 is the first entry of the randomisation
    // exclusions.
    d.integer (3, "PitchBend", 1, 12, 2);
    d.spec (4, "Glide", s.glideTime, 0, 0);
    d.spec (5, "Retrigger", s.onOff, 1, 0);
    // Slot 2 is declared after slots 3 to 5, so the host order places PolyMode after Retrigger.
    d.spec (2, "PolyMode", s.onOff, 1, 0);
    d.spec (6, "VibratoSpeed", s.vibratoRate, 8, 1);
    d.spec (7, "VibratoAmount", s.percentFraction, 0, 1);
    d.spec (8, "UnisonState", s.enableMask3, 0, 0);
    d.spec (9, "UnisonVoiceCount", s.unisonVoices, 1, 0);
    d.spec (10, "UnisonDetune", s.percentFraction, 20, 1);
    d.spec (11, "UnisonStereo", s.stereoSpread, 0, 1);
    d.spec (12, "FmState", s.enableMask3, 0, 0);
    d.spec (13, "FmWaveform", s.unit, 0, 1);
    d.spec (14, "FmCoarse", s.fmRatio, 2, 1);
    d.spec (15, "FmAmount", s.fmAmount, 0, 1);

    // Arpeggiator.
    d.spec (16, "ArpeggiatorState", s.onOff, 0, 0);
    d.spec (20, "ArpeggiatorPlayMode", s.arpeggiatorPlayMode, 0, 0);
    d.spec (17, "ArpeggiatorSyncMode", s.arpeggiatorSyncMode, 0, 0);
    d.spec (19, "ArpeggiatorFreeRate", s.arpeggiatorFreeRate, 250, 0);
    d.syncRate (18, "ArpeggiatorSyncRate", s.arpeggiatorRate, { 1, 16 }, 0);
    d.spec (22, "ArpeggiatorOctaveRange", s.arpeggiatorOctaves, 0, 0);
    d.spec (21, "ArpeggiatorGate", s.gate, 50, 0);
    d.spec (23, "ArpeggiatorRepeat", s.arpeggiatorRepeat, 1, 0);

    // Oscillators and noise.
    for (const auto& [base, prefix, gain] : { std::tuple { 25, "Osc1", 0.0f }, std::tuple { 32, "Osc2", -90.0f } })
    {
        const std::string p (prefix);
        d.spec (base + 0, p + "WavetablePosition", s.percentFraction, 0, 1);
        d.spec (base + 1, p + "WavetableFold", s.bipolarPercentFraction, 0, 1);
        d.spec (base + 2, p + "Octave", s.octave, 0, 1);
        d.spec (base + 3, p + "Tune", s.semitones, 0, 1);
        d.spec (base + 4, p + "Fine", s.fineTune, 0, 1);
        d.spec (base + 5, p + "Gain", s.oscillatorGain, gain, 1);
    }
    d.spec (38, "Osc3Waveform", s.unit, 0, 1);
    d.spec (39, "Osc3Octave", s.octave, 0, 1);
    d.spec (40, "Osc3Gain", s.oscillatorGain, -90, 1);
    // Low-pass (42) is declared before high-pass (41); the delay group below uses the same order.
    d.spec (42, "NoiseLowPass", s.frequency, 10000, 1);
    d.spec (41, "NoiseHighPass", s.frequency, 200, 1);
    d.spec (43, "NoiseGain", s.oscillatorGain, -90, 1);

    // Amplitude envelope.
    d.spec (44, "AmpAttack", s.envelopeTime, 4, 1);
    d.spec (45, "AmpDecay", s.envelopeTime, 100, 1);
    d.spec (46, "AmpSustain", s.unit, 0.85f, 1);
    d.spec (47, "AmpRelease", s.envelopeTime, 500, 1);
    d.spec (48, "AmpVelocity", s.percentUnsmoothed, 0, 0);

    // Drive, crusher and filters of the buses.
    d.spec (55, "WaveshaperState", s.enableMask4, 0, 0);
    d.spec (49, "PostProcessAlgorithm", s.routing, 0, 0);
    d.spec (50, "WaveshaperDrive", s.drive, 0, 1);
    d.spec (51, "WaveshaperBlend", s.percent, 100, 1);
    d.spec (52, "WaveshaperAlgorithm", s.waveshaperAlgorithm, 2, 0);
    d.spec (54, "WaveshaperStrength", s.unit, 0.2f, 1);
    d.spec (58, "BitCrusherState", s.enableMask4, 0, 0);
    d.spec (56, "BitCrusherDepth", s.bitDepth, 8, 1);
    d.spec (57, "BitCrusherRate", s.percent, 90, 1);
    d.spec (59, "HighPassFilterState", s.enableMask4, 0, 0);
    d.spec (61, "HighPassFilterKeyboard", s.keyboardTracking, 0, 1);
    d.spec (62, "HighPassFilterEnvelope", s.bipolarPercent, 0, 1);
    // The high-pass default of 25 Hz and the low-pass default of 12000 Hz both lie inside
    // filterFrequency's 20..20000 range.
    d.spec (64, "HighPassFilterFrequency", s.filterFrequency, 25, 1);
    d.spec (66, "HighPassFilterResonance", s.filterResonance, -3, 1);
    d.spec (60, "LowPassFilterState", s.enableMask4, 0, 0);
    d.spec (63, "LowPassFilterFrequency", s.filterFrequency, 12000, 1);
    d.spec (65, "LowPassFilterResonance", s.filterResonance, -3, 1);
    d.spec (67, "LowPassFilterKeyboard", s.keyboardTracking, 0, 1);
    d.spec (68, "LowPassFilterEnvelope", s.bipolarPercent, 0, 1);
    d.spec (69, "FilterAttack", s.envelopeTime, 4, 1);
    d.spec (70, "FilterDecay", s.envelopeTime, 100, 1);
    d.spec (71, "FilterSustain", s.unit, 0.85f, 1);
    d.spec (72, "FilterRelease", s.envelopeTime, 500, 1);
    d.spec (73, "FilterVelocity", s.percentUnsmoothed, 0, 0);

    // Compressor.
    d.spec (74, "CompressorState", s.onOff, 0, 0);
    d.spec (75, "CompressorLowFrequency", s.lowBandFrequency, 120, 1);
    d.spec (76, "CompressorHighFrequency", s.highBandFrequency, 2500, 1);
    // Low takes slots 78..80, Mid 81..83 and High 84..86, each with two thresholds and an output
    // gain. Slot 77 is the six-float CompressorView.
    for (const auto& [base, band] : { std::pair { 78, "Low" }, std::pair { 81, "Mid" }, std::pair { 84, "High" } })
    {
        const std::string p = std::string ("Compressor") + band;
        d.spec (base + 0, p + "AboveThreshold", s.threshold, -25, 0);
        d.spec (base + 1, p + "BelowThreshold", s.threshold, -35, 0);
        d.spec (base + 2, p + "Output", s.bandGain, 0, 1);
    }
    d.spec (87, "CompressorAttack", s.compressorAttack, 1, 0);
    d.spec (88, "CompressorRelease", s.compressorRelease, 50, 0);
    d.spec (89, "CompressorOutputGain", s.bandGain, 0, 1);

    // Delay.
    d.spec (90, "DelayState", s.onOff, 0, 0);
    d.spec (91, "DelayPingPong", s.onOff, 1, 0);
    d.spec (92, "DelaySyncMode", s.delaySyncMode, 1, 0);
    d.spec (96, "DelayFreeTime", s.delayTime, 250, 1);
    // The sync time defaults to {3, 16}, one of delayRate's thirteen fractions, while
    // DelaySyncMode defaults to 1.
    d.syncRate (97, "DelaySyncTime", s.delayRate, { 3, 16 }, 1);
    d.spec (98, "DelayFeedback", s.feedback, 20, 1);
    d.spec (99, "DelayMix", s.percent, 50, 1);
    d.spec (94, "DelayLowPass", s.frequency, 10000, 1);
    d.spec (93, "DelayHighPass", s.frequency, 200, 1);
    d.spec (95, "DelayStereo", s.bipolarPercentFraction, 100, 1);

    // Reverb. The pre-delay's default lies below its range; every consumer clamps it.
    d.spec (100, "ReverbState", s.onOff, 0, 0);
    d.spec (101, "ReverbPreDelay", s.preDelay, 8, 1);
    d.spec (102, "ReverbLowCut", s.lowCut, 200, 1);
    d.spec (103, "ReverbLength", s.reverbLength, 2.3f, 1);
    d.spec (104, "ReverbColor", s.reverbColor, 3000, 1);
    d.spec (105, "ReverbMix", s.percent, 50, 1);
    d.spec (106, "ReverbRoomSize", s.percent, 50, 1);
    d.spec (107, "ReverbModulationRate", s.modulationRate, 2.5f, 1);
    d.spec (108, "ReverbModulationAmount", s.percent, 30, 1);

    // Modulation sources.
    d.lfo (109, "Lfo1", lfo1Source);
    d.lfo (123, "Lfo2", lfo2Source);
    d.envelope (137, "Envelope1", envelope1Source);
    d.lfo (146, "Lfo3", lfo3Source);
    d.lfo (160, "Lfo4", lfo4Source);
    d.envelope (174, "Envelope2", envelope2Source);

    // Curve sequencer.
    d.spec (183, "SequencerState", s.onOff, 0, 0);
    // Length runs from 1 to 16, matching the sixteen steps declared in the loop below.
    d.integer (184, "SequencerLength", 1, 16, 16);
    d.spec (185, "SequencerMotionMode", s.motionMode, 2, 0);
    d.spec (186, "SequencerLoopMode", s.onOff, 1, 0);
    d.spec (187, "SequencerGridSnap", s.onOff, 0, 0);
    // Randomness (190) is declared before StepsPerBeat (189). Slot 188 is left for the
    // SequencerReset display.
    d.spec (190, "SequencerRandomness", s.percentFraction, 0, 0);
    d.spec (189, "SequencerStepsPerBeat", s.stepsPerBeat, 0, 0);
    // The pairs take slots 223..226 and are declared before the steps, so the host lists them
    // first.
    d.modulationSlots (223, "Sequencer", sequencerSource, 1);
    for (int step = 1; step <= 16; ++step)
    {
        const auto prefix = "SequencerStep" + twoDigits (step);
        // Step n puts its curve at 191 + 2(n-1) and its value one slot higher. Step 16 therefore
        // ends at 222, just below the sequencer's modulation pairs.
        d.spec (192 + 2 * (step - 1), prefix + "Value", s.unitUnsmoothed, 0.5f, 0);
        d.spec (191 + 2 * (step - 1), prefix + "Curve", s.stepCurve, 1, 0);
    }

    // Performance sources. The modulation wheel drives vibrato out of the box.
    const float vibratoAmount = static_cast<float> (getCommonModulationDestinations().indexOf ("VibratoAmount"));
    int base = 228;
    for (const char* source : { "ModWheel", "Pressure", "Slide", "NoteOnVelocity", "NoteOffVelocity", "Keyboard" })
    {
        // Only the first pass, at base 228, is the mod wheel. It gets vibrato as its first
        // destination at 100 %. The six sources fill 228..251 in blocks of four.
        const bool modWheel = base == 228;
        d.modulationSlots (base, source, performanceSource, 0, modWheel ? vibratoAmount : 0.0f, modWheel ? 100.0f : 0.0f);
        base += 4;
    }
    // Curves run 252..258 with SlideMode at 255, so the slide curve and mode sit next to each
    // other.
    d.spec (252, "ModWheelCurve", s.performanceCurve, 0, 0);
    d.spec (253, "PressureCurve", s.performanceCurve, 0, 0);
    d.spec (254, "SlideCurve", s.performanceCurve, 0, 0);
    d.spec (255, "SlideMode", s.slideMode, 1, 0);
    d.spec (256, "NoteOnVelocityCurve", s.performanceCurve, 0, 0);
    d.spec (257, "NoteOffVelocityCurve", s.performanceCurve, 0, 0);
    d.spec (258, "KeyboardCurve", s.performanceCurve, 0, 0);

    // XY pad.
    d.spec (265, "XAxis", s.bipolarUnit, 0, 0);
    d.spec (266, "YAxis", s.bipolarUnit, 0, 0);
    // As in modulationSlots, each amount is declared before its destination. X uses slots 267 and
    // 268, Y uses 269 and 270.
    d.spec (268, "XAxisAmount1", s.bipolarPercent, 0, 0);
    d.destination (267, "XAxisDestination1", performanceSource);
    d.spec (270, "YAxisAmount1", s.bipolarPercent, 0, 0);
    d.destination (269, "YAxisDestination1", performanceSource);

    // Display-only slots: meters, views and feedback the engine publishes.
    d.display (1, "Peak", 2);
    d.display (24, "Osc1WavetableSelector", 0);
    d.display (31, "Osc2WavetableSelector", 0);
    d.display (53, "WaveshaperView", 0);
    d.display (77, "CompressorView", 6);
    d.display (118, "Lfo1Meter", 1);
    d.display (132, "Lfo2Meter", 1);
    d.display (155, "Lfo3Meter", 1);
    d.display (169, "Lfo4Meter", 1);
    d.display (188, "SequencerReset", 1);
    d.display (227, "SequencerFeedback", 2);
    // Feedback slots 259..264 follow the same source order as the modulation loop, so 259 belongs
    // to ModWheel and 264 to Keyboard.
    int feedback = 259;
    for (const char* source : { "ModWheel", "Pressure", "Slide", "NoteOnVelocity", "NoteOffVelocity", "Keyboard" })
        d.display (feedback++, std::string (source) + "Feedback", 1);
}

std::vector<int> KestrunParameterList::getSpecialParameterIndices() const
{
    // Returns slots 25, 32 and 38.
    return { ParameterIndex::Osc1WavetablePosition, ParameterIndex::Osc2WavetablePosition, ParameterIndex::Osc3Waveform };
}

std::vector<int> KestrunParameterList::getRandomisationExclusions() const
{
    // Holds 44 entries: slot 3, slots 228..258, 265..270, the velocity amounts 48, 73, 141 and
    // 178, and the key tracking slots 61 and 67. Slot numbers here do not follow the declarations,
    // so moving a slot means editing this list too.
    return { 3,   252, 229, 231, 228, 230, 253, 233, 235, 232, 234, 254, 255, 237, 239, 236, 238, 256, 241, 243, 240, 242,
             257, 245, 247, 244, 246, 258, 249, 251, 248, 250, 265, 268, 267, 266, 270, 269, 48,  73,  141, 178, 61,  67 };
}
} // namespace kestrun
