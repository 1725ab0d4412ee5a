/*
 * Checks KestrunParameterList's full parameter layout against two hand-written tables.
 * expectedSpecs lists each distinct parameter shape (type, range, flags, scale, conversion).
 * expectedSlots gives every slot's index, id, spec name, default, display float count and host
 * position. specFor resolves a row's spec name, including inline "int:min:max" forms, and
 * conversionOf turns a parameter's conversion values back into a Conversion tag while checking
 * they form a matching pair. Slot index and host position are separate orders, linked only through
 * getDeclared(). Further tests pin value lists, randomisation exclusions, special indices and the
 * modulation tables bound to destination choices.
 */
#include "core/KestrunParameterList.h"
#include "core/ModulationDestinations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace kestrun
{
namespace
{
// Tag for the conversion pair a parameter carries; conversionOf maps each tag to one
// forward/inverse function pair, or to none for Linear.
enum class Conversion
{
    // Matches a parameter whose fromNormalised and toNormalised are both nullptr.
    Linear,
    // Matches the cubicFromNormalised and cubicToNormalised pair.
    Cubic,
    // Matches the frequencyFromNormalised and frequencyToNormalised pair.
    Pitch,
    // Matches the squareFromNormalised and squareToNormalised pair.
    Square,
    // Matches the squareRootFromNormalised and squareRootToNormalised pair.
    SquareRoot
};

// One parameter shape that many slots share by naming it in ExpectedSlot::spec;
// EverySlotMatchesItsRow compares each field with the slot's Parameter.
struct ExpectedSpec
{
    // Key that specFor matches with an exact string compare; the first match wins, so a repeated
    // name would make later rows unreachable.
    const char* name;
    // Compared with Parameter::type; inline "int:" specs use the Integer constant instead of a
    // number from this table.
    int type;
    float minimum;
    // For destinationsN specs this must equal the size of modulation table N minus one, so
    // destinations0's 77 means table 0 holds 78 entries.
    float maximum;
    // Compared for exact equality with Parameter::flags, so every bit must match, not only the
    // Unsmoothed bit that the engine binding check reads.
    int flags;
    // Compared with Parameter::scale; most specs use 1, while some, such as percentFraction, use
    // 0.01.
    float scale;
    // Checked through conversionOf, which also fails the row if the inverse function does not pair
    // with the forward one.
    Conversion conversion;
};

// Every parameter spec of the instrument with the fields it must carry.
const ExpectedSpec expectedSpecs[] = {
    { "onOff", 2, 0.0f, 1.0f, 0x2, 1.0f, Conversion::Linear },
    { "unit", 0, 0.0f, 1.0f, 0, 1.0f, Conversion::Linear },
    { "unitUnsmoothed", 0, 0.0f, 1.0f, 0x2, 1.0f, Conversion::Linear },
    { "bipolarUnit", 0, -1.0f, 1.0f, 0, 1.0f, Conversion::Linear },
    { "percent", 3, 0.0f, 100.0f, 0, 1.0f, Conversion::Linear },
    { "percentUnsmoothed", 3, 0.0f, 100.0f, 0x2, 1.0f, Conversion::Linear },
    { "bipolarPercent", 3, -100.0f, 100.0f, 0, 1.0f, Conversion::Linear },
    { "percentFraction", 3, 0.0f, 100.0f, 0, 0.01f, Conversion::Linear },
    { "bipolarPercentFraction", 3, -100.0f, 100.0f, 0, 0.01f, Conversion::Linear },
    { "semitones", 1, -12.0f, 12.0f, 0, 1.0f, Conversion::Linear },
    { "frequency", 8, 20.0f, 20000.0f, 0x4, 1.0f, Conversion::Cubic },
    { "filterResonance", 10, -24.0f, 24.0f, 0x80, 1.0f, Conversion::Linear },
    { "filterFrequency", 8, 20.0f, 20000.0f, 0x80, 1.0f, Conversion::Pitch },
    { "envelopeTime", 5, 2.0f, 16000.0f, 0, 1.0f, Conversion::Cubic },
    { "outputVolume", 10, -60.0f, 12.0f, 0, 1.0f, Conversion::Square },
    { "glideTime", 5, 0.0f, 4000.0f, 0, 1.0f, Conversion::Cubic },
    { "unisonVoices", 1, 1.0f, 7.0f, 0x2, 1.0f, Conversion::Linear },
    { "stereoSpread", 3, -200.0f, 200.0f, 0, 0.01f, Conversion::Linear },
    { "fmAmount", 3, 0.0f, 100.0f, 0, 0.005f, Conversion::Linear },
    { "vibratoRate", 7, 0.25f, 20.0f, 0, 1.0f, Conversion::Square },
    { "arpeggiatorSyncMode", 1, 0.0f, 2.0f, 0x22, 1.0f, Conversion::Linear },
    { "arpeggiatorPlayMode", 1, 0.0f, 4.0f, 0x22, 1.0f, Conversion::Linear },
    { "arpeggiatorRate", 1, 0.0f, 15.0f, 0x20, 1.0f, Conversion::Linear },
    { "arpeggiatorRepeat", 1, 1.0f, 8.0f, 0x2, 1.0f, Conversion::Linear },
    { "arpeggiatorOctaves", 1, 0.0f, 5.0f, 0x2, 1.0f, Conversion::Linear },
    { "arpeggiatorFreeRate", 5, 20.0f, 4000.0f, 0, 1.0f, Conversion::Cubic },
    { "keyboardTracking", 3, -100.0f, 100.0f, 0, 0.01f, Conversion::Linear },
    { "gate", 3, 0.0f, 100.0f, 0x2, 1.0f, Conversion::Linear },
    { "fmRatio", 1, 0.0f, 13.0f, 0, 1.0f, Conversion::Linear },
    { "oscillatorGain", 10, -90.0f, 0.0f, 0, 1.0f, Conversion::SquareRoot },
    { "octave", 1, -4.0f, 4.0f, 0, 1.0f, Conversion::Linear },
    { "fineTune", 3, -50.0f, 50.0f, 0, 0.01f, Conversion::Linear },
    { "routing", 1, 0.0f, 2.0f, 0x2, 1.0f, Conversion::Linear },
    { "drive", 10, -12.0f, 60.0f, 0, 1.0f, Conversion::Linear },
    { "waveshaperAlgorithm", 1, 0.0f, 5.0f, 0x22, 1.0f, Conversion::Linear },
    { "bitDepth", 0, 0.0f, 16.0f, 0, 1.0f, Conversion::Linear },
    { "lowBandFrequency", 8, 20.0f, 3000.0f, 0x4, 1.0f, Conversion::Cubic },
    { "highBandFrequency", 8, 300.0f, 20000.0f, 0x4, 1.0f, Conversion::Cubic },
    { "threshold", 10, -60.0f, 0.0f, 0, 1.0f, Conversion::Linear },
    { "compressorAttack", 5, 0.1f, 50.0f, 0, 1.0f, Conversion::Cubic },
    { "compressorRelease", 5, 1.0f, 1000.0f, 0, 1.0f, Conversion::Cubic },
    { "bandGain", 10, -24.0f, 24.0f, 0, 1.0f, Conversion::Linear },
    { "delayTime", 5, 1.0f, 2000.0f, 0, 1.0f, Conversion::Cubic },
    { "delaySyncMode", 1, 0.0f, 1.0f, 0x22, 1.0f, Conversion::Linear },
    { "delayRate", 1, 0.0f, 12.0f, 0x20, 1.0f, Conversion::Linear },
    { "feedback", 3, 0.0f, 100.0f, 0, 0.01f, Conversion::Linear },
    { "reverbLength", 4, 0.2f, 16.0f, 0, 1.0f, Conversion::Cubic },
    { "reverbColor", 8, 800.0f, 18000.0f, 0x4, 1.0f, Conversion::Cubic },
    { "preDelay", 5, 10.0f, 200.0f, 0, 1.0f, Conversion::Linear },
    { "lowCut", 8, 20.0f, 4000.0f, 0x4, 1.0f, Conversion::Cubic },
    { "modulationRate", 7, 0.5f, 12.5f, 0, 1.0f, Conversion::Linear },
    { "lfoSyncMode", 1, 0.0f, 2.0f, 0x22, 1.0f, Conversion::Linear },
    { "lfoRate", 1, 0.0f, 20.0f, 0x20, 1.0f, Conversion::Linear },
    { "lfoFreeRate", 7, 0.015625f, 40.0f, 0, 1.0f, Conversion::Cubic },
    { "timeShape", 0, -0.95f, 0.95f, 0, 1.0f, Conversion::Linear },
    { "smoothTime", 5, 0.0f, 500.0f, 0, 1.0f, Conversion::Linear },
    { "motionMode", 1, 0.0f, 4.0f, 0x22, 1.0f, Conversion::Linear },
    { "stepsPerBeat", 1, 0.0f, 12.0f, 0, 1.0f, Conversion::Linear },
    { "stepCurve", 1, 0.0f, 4.0f, 0x2, 1.0f, Conversion::Linear },
    { "performanceCurve", 0, -0.95f, 0.95f, 0x2, 1.0f, Conversion::Linear },
    { "slideMode", 1, 0.0f, 1.0f, 0x22, 1.0f, Conversion::Linear },
    { "destinations0", 1, 0.0f, 77.0f, 0x0A, 1.0f, Conversion::Linear },
    { "destinations1", 1, 0.0f, 84.0f, 0x0A, 1.0f, Conversion::Linear },
    { "destinations2", 1, 0.0f, 91.0f, 0x0A, 1.0f, Conversion::Linear },
    { "destinations3", 1, 0.0f, 97.0f, 0x0A, 1.0f, Conversion::Linear },
    { "destinations4", 1, 0.0f, 104.0f, 0x0A, 1.0f, Conversion::Linear },
    { "destinations5", 1, 0.0f, 111.0f, 0x0A, 1.0f, Conversion::Linear },
    { "destinations6", 1, 0.0f, 117.0f, 0x0A, 1.0f, Conversion::Linear },
    { "destinations7", 1, 0.0f, 119.0f, 0x0A, 1.0f, Conversion::Linear },
    { "enableMask3", 1, 0.0f, 7.0f, 0x2, 1.0f, Conversion::Linear },
    { "enableMask4", 1, 0.0f, 15.0f, 0x2, 1.0f, Conversion::Linear },
};

// One row per slot, tying the slot to its spec and to its place in the host-facing declared order.
struct ExpectedSlot
{
    // Slot index passed to getSlot and getParameter; the table lists rows in ascending order from
    // 0 to 270.
    int index;
    // Must equal the slot's id; HasEverySlotWithoutGaps also requires ids to be unique, non-empty
    // and free of colons.
    const char* id;
    // A spec name from expectedSpecs, "display" for a display-only slot, or
    // "int:<min>:<max>" for an unsmoothed integer declared without a spec.
    const char* spec;
    // Compared with Parameter::defaultValue in the spec's own units, for example -6 for
    // OutputVolume on its -60 to 12 range; it is not checked for display rows.
    float defaultValue;
    // Compared with the slot's displaySlotCount for every row, including display rows such as
    // CompressorView with 6.
    int displayFloats;
    // Index into getDeclared(). For a parameter row, declared[hostPosition] must be the very
    // Parameter at this slot. Distinct parameters therefore need distinct positions, independent
    // of slot index: PolyMode is slot 2 but host position 4.
    int hostPosition; // -1 for display-only slots
};

// 271 rows, 17 of them display-only; the other 254 match the size of getDeclared(). Rows naming
// the same spec share its type, range, flags, scale and conversion, and differ only in id,
// default, display count and host position.
const ExpectedSlot expectedSlots[] = {
    { 0, "OutputVolume", "outputVolume", -6.0f, 0, 0 },
    { 1, "Peak", "display", 0.0f, 2, -1 },
    { 2, "PolyMode", "onOff", 1.0f, 0, 4 },
    { 3, "PitchBend", "int:1:12", 2.0f, 0, 1 },
    { 4, "Glide", "glideTime", 0.0f, 0, 2 },
    { 5, "Retrigger", "onOff", 1.0f, 0, 3 },
    { 6, "VibratoSpeed", "vibratoRate", 8.0f, 1, 5 },
    { 7, "VibratoAmount", "percentFraction", 0.0f, 1, 6 },
    { 8, "UnisonState", "enableMask3", 0.0f, 0, 7 },
    { 9, "UnisonVoiceCount", "unisonVoices", 1.0f, 0, 8 },
    { 10, "UnisonDetune", "percentFraction", 20.0f, 1, 9 },
    { 11, "UnisonStereo", "stereoSpread", 0.0f, 1, 10 },
    { 12, "FmState", "enableMask3", 0.0f, 0, 11 },
    { 13, "FmWaveform", "unit", 0.0f, 1, 12 },
    { 14, "FmCoarse", "fmRatio", 2.0f, 1, 13 },
    { 15, "FmAmount", "fmAmount", 0.0f, 1, 14 },
    { 16, "ArpeggiatorState", "onOff", 0.0f, 0, 15 },
    { 17, "ArpeggiatorSyncMode", "arpeggiatorSyncMode", 0.0f, 0, 17 },
    { 18, "ArpeggiatorSyncRate", "arpeggiatorRate", 3.0f, 0, 19 },
    { 19, "ArpeggiatorFreeRate", "arpeggiatorFreeRate", 250.0f, 0, 18 },
    { 20, "ArpeggiatorPlayMode", "arpeggiatorPlayMode", 0.0f, 0, 16 },
    { 21, "ArpeggiatorGate", "gate", 50.0f, 0, 21 },
    { 22, "ArpeggiatorOctaveRange", "arpeggiatorOctaves", 0.0f, 0, 20 },
    { 23, "ArpeggiatorRepeat", "arpeggiatorRepeat", 1.0f, 0, 22 },
    { 24, "Osc1WavetableSelector", "display", 0.0f, 0, -1 },
    { 25, "Osc1WavetablePosition", "percentFraction", 0.0f, 1, 23 },
    { 26, "Osc1WavetableFold", "bipolarPercentFraction", 0.0f, 1, 24 },
    { 27, "Osc1Octave", "octave", 0.0f, 1, 25 },
    { 28, "Osc1Tune", "semitones", 0.0f, 1, 26 },
    { 29, "Osc1Fine", "fineTune", 0.0f, 1, 27 },
    { 30, "Osc1Gain", "oscillatorGain", 0.0f, 1, 28 },
    { 31, "Osc2WavetableSelector", "display", 0.0f, 0, -1 },
    { 32, "Osc2WavetablePosition", "percentFraction", 0.0f, 1, 29 },
    { 33, "Osc2WavetableFold", "bipolarPercentFraction", 0.0f, 1, 30 },
    { 34, "Osc2Octave", "octave", 0.0f, 1, 31 },
    { 35, "Osc2Tune", "semitones", 0.0f, 1, 32 },
    { 36, "Osc2Fine", "fineTune", 0.0f, 1, 33 },
    { 37, "Osc2Gain", "oscillatorGain", -90.0f, 1, 34 },
    { 38, "Osc3Waveform", "unit", 0.0f, 1, 35 },
    { 39, "Osc3Octave", "octave", 0.0f, 1, 36 },
    { 40, "Osc3Gain", "oscillatorGain", -90.0f, 1, 37 },
    { 41, "NoiseHighPass", "frequency", 200.0f, 1, 39 },
    { 42, "NoiseLowPass", "frequency", 10000.0f, 1, 38 },
    { 43, "NoiseGain", "oscillatorGain", -90.0f, 1, 40 },
    { 44, "AmpAttack", "envelopeTime", 4.0f, 1, 41 },
    { 45, "AmpDecay", "envelopeTime", 100.0f, 1, 42 },
    { 46, "AmpSustain", "unit", 0.85f, 1, 43 },
    { 47, "AmpRelease", "envelopeTime", 500.0f, 1, 44 },
    { 48, "AmpVelocity", "percentUnsmoothed", 0.0f, 0, 45 },
    { 49, "PostProcessAlgorithm", "routing", 0.0f, 0, 47 },
    { 50, "WaveshaperDrive", "drive", 0.0f, 1, 48 },
    { 51, "WaveshaperBlend", "percent", 100.0f, 1, 49 },
    { 52, "WaveshaperAlgorithm", "waveshaperAlgorithm", 2.0f, 0, 50 },
    { 53, "WaveshaperView", "display", 0.0f, 0, -1 },
    { 54, "WaveshaperStrength", "unit", 0.2f, 1, 51 },
    { 55, "WaveshaperState", "enableMask4", 0.0f, 0, 46 },
    { 56, "BitCrusherDepth", "bitDepth", 8.0f, 1, 53 },
    { 57, "BitCrusherRate", "percent", 90.0f, 1, 54 },
    { 58, "BitCrusherState", "enableMask4", 0.0f, 0, 52 },
    { 59, "HighPassFilterState", "enableMask4", 0.0f, 0, 55 },
    { 60, "LowPassFilterState", "enableMask4", 0.0f, 0, 60 },
    { 61, "HighPassFilterKeyboard", "keyboardTracking", 0.0f, 1, 56 },
    { 62, "HighPassFilterEnvelope", "bipolarPercent", 0.0f, 1, 57 },
    { 63, "LowPassFilterFrequency", "filterFrequency", 12000.0f, 1, 61 },
    { 64, "HighPassFilterFrequency", "filterFrequency", 25.0f, 1, 58 },
    { 65, "LowPassFilterResonance", "filterResonance", -3.0f, 1, 62 },
    { 66, "HighPassFilterResonance", "filterResonance", -3.0f, 1, 59 },
    { 67, "LowPassFilterKeyboard", "keyboardTracking", 0.0f, 1, 63 },
    { 68, "LowPassFilterEnvelope", "bipolarPercent", 0.0f, 1, 64 },
    { 69, "FilterAttack", "envelopeTime", 4.0f, 1, 65 },
    { 70, "FilterDecay", "envelopeTime", 100.0f, 1, 66 },
    { 71, "FilterSustain", "unit", 0.85f, 1, 67 },
    { 72, "FilterRelease", "envelopeTime", 500.0f, 1, 68 },
    { 73, "FilterVelocity", "percentUnsmoothed", 0.0f, 0, 69 },
    { 74, "CompressorState", "onOff", 0.0f, 0, 70 },
    { 75, "CompressorLowFrequency", "lowBandFrequency", 120.0f, 1, 71 },
    { 76, "CompressorHighFrequency", "highBandFrequency", 2500.0f, 1, 72 },
    { 77, "CompressorView", "display", 0.0f, 6, -1 },
    { 78, "CompressorLowAboveThreshold", "threshold", -25.0f, 0, 73 },
    { 79, "CompressorLowBelowThreshold", "threshold", -35.0f, 0, 74 },
    { 80, "CompressorLowOutput", "bandGain", 0.0f, 1, 75 },
    { 81, "CompressorMidAboveThreshold", "threshold", -25.0f, 0, 76 },
    { 82, "CompressorMidBelowThreshold", "threshold", -35.0f, 0, 77 },
    { 83, "CompressorMidOutput", "bandGain", 0.0f, 1, 78 },
    { 84, "CompressorHighAboveThreshold", "threshold", -25.0f, 0, 79 },
    { 85, "CompressorHighBelowThreshold", "threshold", -35.0f, 0, 80 },
    { 86, "CompressorHighOutput", "bandGain", 0.0f, 1, 81 },
    { 87, "CompressorAttack", "compressorAttack", 1.0f, 0, 82 },
    { 88, "CompressorRelease", "compressorRelease", 50.0f, 0, 83 },
    { 89, "CompressorOutputGain", "bandGain", 0.0f, 1, 84 },
    { 90, "DelayState", "onOff", 0.0f, 0, 85 },
    { 91, "DelayPingPong", "onOff", 1.0f, 0, 86 },
    { 92, "DelaySyncMode", "delaySyncMode", 1.0f, 0, 87 },
    { 93, "DelayHighPass", "frequency", 200.0f, 1, 93 },
    { 94, "DelayLowPass", "frequency", 10000.0f, 1, 92 },
    { 95, "DelayStereo", "bipolarPercentFraction", 100.0f, 1, 94 },
    { 96, "DelayFreeTime", "delayTime", 250.0f, 1, 88 },
    { 97, "DelaySyncTime", "delayRate", 6.0f, 1, 89 },
    { 98, "DelayFeedback", "feedback", 20.0f, 1, 90 },
    { 99, "DelayMix", "percent", 50.0f, 1, 91 },
    { 100, "ReverbState", "onOff", 0.0f, 0, 95 },
    { 101, "ReverbPreDelay", "preDelay", 8.0f, 1, 96 },
    { 102, "ReverbLowCut", "lowCut", 200.0f, 1, 97 },
    { 103, "ReverbLength", "reverbLength", 2.3f, 1, 98 },
    { 104, "ReverbColor", "reverbColor", 3000.0f, 1, 99 },
    { 105, "ReverbMix", "percent", 50.0f, 1, 100 },
    { 106, "ReverbRoomSize", "percent", 50.0f, 1, 101 },
    { 107, "ReverbModulationRate", "modulationRate", 2.5f, 1, 102 },
    { 108, "ReverbModulationAmount", "percent", 30.0f, 1, 103 },
    { 109, "Lfo1SyncMode", "lfoSyncMode", 0.0f, 0, 104 },
    { 110, "Lfo1NoTriplets", "onOff", 0.0f, 0, 105 },
    { 111, "Lfo1Retrigger", "onOff", 0.0f, 0, 106 },
    { 112, "Lfo1SyncRate", "lfoRate", 8.0f, 1, 107 },
    { 113, "Lfo1TimeOffset", "percentFraction", 0.0f, 1, 108 },
    { 114, "Lfo1FreeRate", "lfoFreeRate", 1.0f, 1, 109 },
    { 115, "Lfo1Waveform", "int:0:5", 0.0f, 0, 112 },
    { 116, "Lfo1TimeShape", "timeShape", 0.0f, 1, 110 },
    { 117, "Lfo1Smooth", "smoothTime", 0.0f, 1, 111 },
    { 118, "Lfo1Meter", "display", 0.0f, 1, -1 },
    { 119, "Lfo1Destination1", "destinations0", 0.0f, 0, 114 },
    { 120, "Lfo1Amount1", "bipolarPercent", 0.0f, 1, 113 },
    { 121, "Lfo1Destination2", "destinations0", 0.0f, 0, 116 },
    { 122, "Lfo1Amount2", "bipolarPercent", 0.0f, 1, 115 },
    { 123, "Lfo2SyncMode", "lfoSyncMode", 0.0f, 0, 117 },
    { 124, "Lfo2NoTriplets", "onOff", 0.0f, 0, 118 },
    { 125, "Lfo2Retrigger", "onOff", 0.0f, 0, 119 },
    { 126, "Lfo2SyncRate", "lfoRate", 8.0f, 1, 120 },
    { 127, "Lfo2TimeOffset", "percentFraction", 0.0f, 1, 121 },
    { 128, "Lfo2FreeRate", "lfoFreeRate", 1.0f, 1, 122 },
    { 129, "Lfo2Waveform", "int:0:5", 0.0f, 0, 125 },
    { 130, "Lfo2TimeShape", "timeShape", 0.0f, 1, 123 },
    { 131, "Lfo2Smooth", "smoothTime", 0.0f, 1, 124 },
    { 132, "Lfo2Meter", "display", 0.0f, 1, -1 },
    { 133, "Lfo2Destination1", "destinations1", 0.0f, 0, 127 },
    { 134, "Lfo2Amount1", "bipolarPercent", 0.0f, 1, 126 },
    { 135, "Lfo2Destination2", "destinations1", 0.0f, 0, 129 },
    { 136, "Lfo2Amount2", "bipolarPercent", 0.0f, 1, 128 },
    { 137, "Envelope1Attack", "envelopeTime", 4.0f, 1, 130 },
    { 138, "Envelope1Decay", "envelopeTime", 100.0f, 1, 131 },
    { 139, "Envelope1Sustain", "unit", 0.85f, 1, 132 },
    { 140, "Envelope1Release", "envelopeTime", 500.0f, 1, 133 },
    { 141, "Envelope1Velocity", "percentUnsmoothed", 0.0f, 0, 134 },
    { 142, "Envelope1Destination1", "destinations2", 0.0f, 0, 136 },
    { 143, "Envelope1Amount1", "bipolarPercent", 0.0f, 1, 135 },
    { 144, "Envelope1Destination2", "destinations2", 0.0f, 0, 138 },
    { 145, "Envelope1Amount2", "bipolarPercent", 0.0f, 1, 137 },
    { 146, "Lfo3SyncMode", "lfoSyncMode", 0.0f, 0, 139 },
    { 147, "Lfo3NoTriplets", "onOff", 0.0f, 0, 140 },
    { 148, "Lfo3Retrigger", "onOff", 0.0f, 0, 141 },
    { 149, "Lfo3SyncRate", "lfoRate", 8.0f, 1, 142 },
    { 150, "Lfo3TimeOffset", "percentFraction", 0.0f, 1, 143 },
    { 151, "Lfo3FreeRate", "lfoFreeRate", 1.0f, 1, 144 },
    { 152, "Lfo3Waveform", "int:0:5", 0.0f, 0, 147 },
    { 153, "Lfo3TimeShape", "timeShape", 0.0f, 1, 145 },
    { 154, "Lfo3Smooth", "smoothTime", 0.0f, 1, 146 },
    { 155, "Lfo3Meter", "display", 0.0f, 1, -1 },
    { 156, "Lfo3Destination1", "destinations3", 0.0f, 0, 149 },
    { 157, "Lfo3Amount1", "bipolarPercent", 0.0f, 1, 148 },
    { 158, "Lfo3Destination2", "destinations3", 0.0f, 0, 151 },
    { 159, "Lfo3Amount2", "bipolarPercent", 0.0f, 1, 150 },
    { 160, "Lfo4SyncMode", "lfoSyncMode", 0.0f, 0, 152 },
    { 161, "Lfo4NoTriplets", "onOff", 0.0f, 0, 153 },
    { 162, "Lfo4Retrigger", "onOff", 0.0f, 0, 154 },
    { 163, "Lfo4SyncRate", "lfoRate", 8.0f, 1, 155 },
    { 164, "Lfo4TimeOffset", "percentFraction", 0.0f, 1, 156 },
    { 165, "Lfo4FreeRate", "lfoFreeRate", 1.0f, 1, 157 },
    { 166, "Lfo4Waveform", "int:0:5", 0.0f, 0, 160 },
    { 167, "Lfo4TimeShape", "timeShape", 0.0f, 1, 158 },
    { 168, "Lfo4Smooth", "smoothTime", 0.0f, 1, 159 },
    { 169, "Lfo4Meter", "display", 0.0f, 1, -1 },
    { 170, "Lfo4Destination1", "destinations4", 0.0f, 0, 162 },
    { 171, "Lfo4Amount1", "bipolarPercent", 0.0f, 1, 161 },
    { 172, "Lfo4Destination2", "destinations4", 0.0f, 0, 164 },
    { 173, "Lfo4Amount2", "bipolarPercent", 0.0f, 1, 163 },
    { 174, "Envelope2Attack", "envelopeTime", 4.0f, 1, 165 },
    { 175, "Envelope2Decay", "envelopeTime", 100.0f, 1, 166 },
    { 176, "Envelope2Sustain", "unit", 0.85f, 1, 167 },
    { 177, "Envelope2Release", "envelopeTime", 500.0f, 1, 168 },
    { 178, "Envelope2Velocity", "percentUnsmoothed", 0.0f, 0, 169 },
    { 179, "Envelope2Destination1", "destinations5", 0.0f, 0, 171 },
    { 180, "Envelope2Amount1", "bipolarPercent", 0.0f, 1, 170 },
    { 181, "Envelope2Destination2", "destinations5", 0.0f, 0, 173 },
    { 182, "Envelope2Amount2", "bipolarPercent", 0.0f, 1, 172 },
    { 183, "SequencerState", "onOff", 0.0f, 0, 174 },
    { 184, "SequencerLength", "int:1:16", 16.0f, 0, 175 },
    { 185, "SequencerMotionMode", "motionMode", 2.0f, 0, 176 },
    { 186, "SequencerLoopMode", "onOff", 1.0f, 0, 177 },
    { 187, "SequencerGridSnap", "onOff", 0.0f, 0, 178 },
    { 188, "SequencerReset", "display", 0.0f, 1, -1 },
    { 189, "SequencerStepsPerBeat", "stepsPerBeat", 0.0f, 0, 180 },
    { 190, "SequencerRandomness", "percentFraction", 0.0f, 0, 179 },
    { 191, "SequencerStep01Curve", "stepCurve", 1.0f, 0, 186 },
    { 192, "SequencerStep01Value", "unitUnsmoothed", 0.5f, 0, 185 },
    { 193, "SequencerStep02Curve", "stepCurve", 1.0f, 0, 188 },
    { 194, "SequencerStep02Value", "unitUnsmoothed", 0.5f, 0, 187 },
    { 195, "SequencerStep03Curve", "stepCurve", 1.0f, 0, 190 },
    { 196, "SequencerStep03Value", "unitUnsmoothed", 0.5f, 0, 189 },
    { 197, "SequencerStep04Curve", "stepCurve", 1.0f, 0, 192 },
    { 198, "SequencerStep04Value", "unitUnsmoothed", 0.5f, 0, 191 },
    { 199, "SequencerStep05Curve", "stepCurve", 1.0f, 0, 194 },
    { 200, "SequencerStep05Value", "unitUnsmoothed", 0.5f, 0, 193 },
    { 201, "SequencerStep06Curve", "stepCurve", 1.0f, 0, 196 },
    { 202, "SequencerStep06Value", "unitUnsmoothed", 0.5f, 0, 195 },
    { 203, "SequencerStep07Curve", "stepCurve", 1.0f, 0, 198 },
    { 204, "SequencerStep07Value", "unitUnsmoothed", 0.5f, 0, 197 },
    { 205, "SequencerStep08Curve", "stepCurve", 1.0f, 0, 200 },
    { 206, "SequencerStep08Value", "unitUnsmoothed", 0.5f, 0, 199 },
    { 207, "SequencerStep09Curve", "stepCurve", 1.0f, 0, 202 },
    { 208, "SequencerStep09Value", "unitUnsmoothed", 0.5f, 0, 201 },
    { 209, "SequencerStep10Curve", "stepCurve", 1.0f, 0, 204 },
    { 210, "SequencerStep10Value", "unitUnsmoothed", 0.5f, 0, 203 },
    { 211, "SequencerStep11Curve", "stepCurve", 1.0f, 0, 206 },
    { 212, "SequencerStep11Value", "unitUnsmoothed", 0.5f, 0, 205 },
    { 213, "SequencerStep12Curve", "stepCurve", 1.0f, 0, 208 },
    { 214, "SequencerStep12Value", "unitUnsmoothed", 0.5f, 0, 207 },
    { 215, "SequencerStep13Curve", "stepCurve", 1.0f, 0, 210 },
    { 216, "SequencerStep13Value", "unitUnsmoothed", 0.5f, 0, 209 },
    { 217, "SequencerStep14Curve", "stepCurve", 1.0f, 0, 212 },
    { 218, "SequencerStep14Value", "unitUnsmoothed", 0.5f, 0, 211 },
    { 219, "SequencerStep15Curve", "stepCurve", 1.0f, 0, 214 },
    { 220, "SequencerStep15Value", "unitUnsmoothed", 0.5f, 0, 213 },
    { 221, "SequencerStep16Curve", "stepCurve", 1.0f, 0, 216 },
    { 222, "SequencerStep16Value", "unitUnsmoothed", 0.5f, 0, 215 },
    { 223, "SequencerDestination1", "destinations6", 0.0f, 0, 182 },
    { 224, "SequencerAmount1", "bipolarPercent", 0.0f, 1, 181 },
    { 225, "SequencerDestination2", "destinations6", 0.0f, 0, 184 },
    { 226, "SequencerAmount2", "bipolarPercent", 0.0f, 1, 183 },
    { 227, "SequencerFeedback", "display", 0.0f, 2, -1 },
    { 228, "ModWheelDestination1", "destinations7", 5.0f, 0, 218 },
    { 229, "ModWheelAmount1", "bipolarPercent", 100.0f, 0, 217 },
    { 230, "ModWheelDestination2", "destinations7", 0.0f, 0, 220 },
    { 231, "ModWheelAmount2", "bipolarPercent", 0.0f, 0, 219 },
    { 232, "PressureDestination1", "destinations7", 0.0f, 0, 222 },
    { 233, "PressureAmount1", "bipolarPercent", 0.0f, 0, 221 },
    { 234, "PressureDestination2", "destinations7", 0.0f, 0, 224 },
    { 235, "PressureAmount2", "bipolarPercent", 0.0f, 0, 223 },
    { 236, "SlideDestination1", "destinations7", 0.0f, 0, 226 },
    { 237, "SlideAmount1", "bipolarPercent", 0.0f, 0, 225 },
    { 238, "SlideDestination2", "destinations7", 0.0f, 0, 228 },
    { 239, "SlideAmount2", "bipolarPercent", 0.0f, 0, 227 },
    { 240, "NoteOnVelocityDestination1", "destinations7", 0.0f, 0, 230 },
    { 241, "NoteOnVelocityAmount1", "bipolarPercent", 0.0f, 0, 229 },
    { 242, "NoteOnVelocityDestination2", "destinations7", 0.0f, 0, 232 },
    { 243, "NoteOnVelocityAmount2", "bipolarPercent", 0.0f, 0, 231 },
    { 244, "NoteOffVelocityDestination1", "destinations7", 0.0f, 0, 234 },
    { 245, "NoteOffVelocityAmount1", "bipolarPercent", 0.0f, 0, 233 },
    { 246, "NoteOffVelocityDestination2", "destinations7", 0.0f, 0, 236 },
    { 247, "NoteOffVelocityAmount2", "bipolarPercent", 0.0f, 0, 235 },
    { 248, "KeyboardDestination1", "destinations7", 0.0f, 0, 238 },
    { 249, "KeyboardAmount1", "bipolarPercent", 0.0f, 0, 237 },
    { 250, "KeyboardDestination2", "destinations7", 0.0f, 0, 240 },
    { 251, "KeyboardAmount2", "bipolarPercent", 0.0f, 0, 239 },
    { 252, "ModWheelCurve", "performanceCurve", 0.0f, 0, 241 },
    { 253, "PressureCurve", "performanceCurve", 0.0f, 0, 242 },
    { 254, "SlideCurve", "performanceCurve", 0.0f, 0, 243 },
    { 255, "SlideMode", "slideMode", 1.0f, 0, 244 },
    { 256, "NoteOnVelocityCurve", "performanceCurve", 0.0f, 0, 245 },
    { 257, "NoteOffVelocityCurve", "performanceCurve", 0.0f, 0, 246 },
    { 258, "KeyboardCurve", "performanceCurve", 0.0f, 0, 247 },
    { 259, "ModWheelFeedback", "display", 0.0f, 1, -1 },
    { 260, "PressureFeedback", "display", 0.0f, 1, -1 },
    { 261, "SlideFeedback", "display", 0.0f, 1, -1 },
    { 262, "NoteOnVelocityFeedback", "display", 0.0f, 1, -1 },
    { 263, "NoteOffVelocityFeedback", "display", 0.0f, 1, -1 },
    { 264, "KeyboardFeedback", "display", 0.0f, 1, -1 },
    { 265, "XAxis", "bipolarUnit", 0.0f, 0, 248 },
    { 266, "YAxis", "bipolarUnit", 0.0f, 0, 249 },
    { 267, "XAxisDestination1", "destinations7", 0.0f, 0, 251 },
    { 268, "XAxisAmount1", "bipolarPercent", 0.0f, 0, 250 },
    { 269, "YAxisDestination1", "destinations7", 0.0f, 0, 253 },
    { 270, "YAxisAmount1", "bipolarPercent", 0.0f, 0, 252 },
};

// Resolves a row's spec name to the ExpectedSpec to check against, either built from an inline
// "int:min:max" string or found in expectedSpecs.
ExpectedSpec specFor (const std::string& name)
{
    // rfind starting at position 0 only tests for the "int:" prefix. For "int:1:12", colon lands
    // at index 5, substr(4, 1) gives "1" and substr(6) gives "12", so the spec spans 1 to 12.
    if (name.rfind ("int:", 0) == 0)
    {
        const auto colon = name.find (':', 4);
        // Inline integer specs are always type Integer, Unsmoothed, scale 1 and without
        // conversion; std::stof throws std::invalid_argument if a bound is not a number.
        return { "integer", Integer, std::stof (name.substr (4, colon - 4)), std::stof (name.substr (colon + 1)),
                 ParameterFlags::Unsmoothed, 1.0f, Conversion::Linear };
    }
    // Linear search over the spec table; the first entry with an equal name is returned.
    for (const auto& spec : expectedSpecs)
        if (name == spec.name)
            return spec;
    // Records a non-fatal failure and returns a value-initialised spec, so the row's remaining
    // comparisons still run and report mismatches.
    ADD_FAILURE() << "no spec " << name;
    return {};
}

// Maps a parameter's forward conversion back to its Conversion tag, and checks along the way that
// the stored inverse is the matching partner.
Conversion conversionOf (const Parameter& p)
{
    // Keys are the five forward conversion values a parameter may hold, with nullptr meaning no
    // conversion, which maps to Linear.
    const std::map<ParameterConversion, Conversion> known {
        { nullptr, Conversion::Linear },
        { cubicFromNormalised, Conversion::Cubic },
        { frequencyFromNormalised, Conversion::Pitch },
        { squareFromNormalised, Conversion::Square },
        { squareRootFromNormalised, Conversion::SquareRoot },
    };
    // Forward conversion to the inverse it must travel with, so a parameter holding
    // cubicFromNormalised with frequencyToNormalised fails the check below.
    const std::map<ParameterConversion, ParameterConversion> inverse {
        { nullptr, nullptr },
        { cubicFromNormalised, cubicToNormalised },
        { frequencyFromNormalised, frequencyToNormalised },
        { squareFromNormalised, squareToNormalised },
        { squareRootFromNormalised, squareRootToNormalised },
    };
    // map::at throws std::out_of_range for a forward conversion outside these five, and gtest
    // reports that as an error in the calling test.
    EXPECT_EQ (inverse.at (p.fromNormalised), p.toNormalised) << p.id << ": conversion pair mixed up";
    return known.at (p.fromNormalised);
}

// Fixture holding the list under test; gtest builds a fresh fixture for each TEST_F, so every test
// starts from a newly constructed list.
class ParameterTable : public ::testing::Test
{
protected:
    // Default-constructed; the tests below only query it.
    KestrunParameterList list;
};

// Checks that the slot space is dense: 271 slots, each declared and indexed by its own position,
// with unique ids and exactly 17 display-only slots beside 254 host parameters.
TEST_F (ParameterTable, HasEverySlotWithoutGaps)
{
    // ASSERT, so that the loop bound and the table size agree before anything is indexed.
    ASSERT_EQ (list.getSlotCount(), 271);
    ASSERT_EQ (std::size (expectedSlots), 271u);
    // 271 slots minus 17 display-only ones leaves 254 parameters in host order.
    EXPECT_EQ (list.getDeclared().size(), 254u);

    int displayOnly = 0;
    std::set<std::string> ids;
    for (int i = 0; i < list.getSlotCount(); ++i)
    {
        const auto* slot = list.getSlot (i);
        // getSlot returns nullptr for an in-range index that was never declared, while an
        // out-of-range index throws.
        ASSERT_NE (slot, nullptr) << "slot " << i << " was never declared";
        EXPECT_EQ (slot->index, i);
        // set::insert reports false in .second when the id is already present.
        EXPECT_TRUE (ids.insert (slot->id).second) << "duplicate identifier " << slot->id;
        // Identifiers become keys of "id:value" style state and host texts.
        EXPECT_EQ (slot->id.find (':'), std::string::npos) << slot->id;
        EXPECT_FALSE (slot->id.empty());
        // Counts slots whose dynamic type is ParameterUI; the expected 17 equals the number of
        // "display" rows in expectedSlots.
        if (dynamic_cast<const ParameterUI*> (slot) != nullptr)
            ++displayOnly;
    }
    EXPECT_EQ (displayOnly, 17);
    // One past the last slot must throw rather than return nullptr.
    EXPECT_THROW (list.getSlot (271), std::out_of_range);
}

// Walks expectedSlots row by row and checks each slot's id, display float count, default, spec
// fields, conversion pair, host position and engine binding.
TEST_F (ParameterTable, EverySlotMatchesItsRow)
{
    const auto& declared = list.getDeclared();

    for (const auto& row : expectedSlots)
    {
        // Puts the row's id into every failure message, since all rows share one loop.
        SCOPED_TRACE (row.id);
        const auto* slot = list.getSlot (row.index);
        ASSERT_NE (slot, nullptr);
        EXPECT_EQ (slot->id, row.id);
        EXPECT_EQ (slot->displaySlotCount, row.displayFloats);

        // Display rows have no Parameter and no host position, so the checks after this branch
        // apply only to host parameters.
        if (std::string (row.spec) == "display")
        {
            EXPECT_EQ (list.getParameter (row.index), nullptr);
            EXPECT_EQ (row.hostPosition, -1);
            continue;
        }

        const auto* p = list.getParameter (row.index);
        ASSERT_NE (p, nullptr);
        // Guards the declared index below; a negative or too large host position would otherwise
        // read outside the vector.
        ASSERT_GE (row.hostPosition, 0);
        ASSERT_LT (static_cast<size_t> (row.hostPosition), declared.size());
        // Pointer identity: the object at this host position must be the same Parameter as the one
        // at this slot, which is what links the two orders.
        EXPECT_EQ (declared[static_cast<size_t> (row.hostPosition)], p) << "host position";
        EXPECT_FLOAT_EQ (p->defaultValue, row.defaultValue);

        // For inline "int:" names the spec is built on the fly rather than looked up.
        const auto spec = specFor (row.spec);
        EXPECT_EQ (p->type, spec.type);
        EXPECT_FLOAT_EQ (p->minimum, spec.minimum);
        EXPECT_FLOAT_EQ (p->maximum, spec.maximum);
        EXPECT_EQ (p->flags, spec.flags);
        EXPECT_FLOAT_EQ (p->scale, spec.scale);
        EXPECT_EQ (conversionOf (*p), spec.conversion);

        // The engine binding follows the flags: a ramp exactly when smoothed,
        // integer rounding for plain integers only.
        EXPECT_EQ (p->value.ramp != nullptr, (p->flags & ParameterFlags::Unsmoothed) == 0);
        // A parameter of type Integer that has a non-empty values list is expected not to round,
        // as ListsAndRatesHoldTheirEngineValues also checks.
        EXPECT_EQ (p->value.isInteger, p->type == Integer && p->values.empty());
    }
}

// Pins the start and end of getDeclared(); these ids sit at host positions 0 to 4 and 253 in
// expectedSlots, so both must change together.
TEST_F (ParameterTable, HostOrderStartsAsHostsShowIt)
{
    const auto& declared = list.getDeclared();
    // Host order differs from slot order here: PolyMode is slot 2 but comes fifth, after
    // PitchBend, which is slot 3.
    const char* firstFive[] = { "OutputVolume", "PitchBend", "Glide", "Retrigger", "PolyMode" };
    for (size_t i = 0; i < std::size (firstFive); ++i)
        EXPECT_EQ (declared[i]->id, firstFive[i]);
    // 254 declared parameters put the last one at host position 253, YAxisDestination1's row.
    EXPECT_EQ (declared.back()->id, "YAxisDestination1");
}

// Checks that each list-style parameter holds exactly the listed engine values in order, and that
// its maximum is the last index of that list.
TEST_F (ParameterTable, ListsAndRatesHoldTheirEngineValues)
{
    struct Case
    {
        const char* id;
        std::vector<float> values;
    };
    // Maxima follow from list lengths: FmCoarse has 14 entries so 13 (the fmRatio spec),
    // SequencerStepsPerBeat and DelaySyncTime 13 so 12, ArpeggiatorSyncRate 16 so 15, and
    // Lfo3SyncRate 21 so 20.
    const std::vector<Case> cases {
        { "FmCoarse", { 0.25f, 0.5f, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } },
        { "SequencerStepsPerBeat", { 0, 0.0625f, 0.125f, 0.25f, 0.5f, 1, 2, 3, 4, 6, 8, 16, 32 } },
        { "ArpeggiatorSyncRate", { 1 / 64.0f, 1 / 32.0f, 1 / 24.0f, 1 / 16.0f, 1 / 12.0f, 1 / 8.0f, 1 / 6.0f, 3 / 16.0f, 1 / 4.0f,
                                   5 / 16.0f, 1 / 3.0f, 3 / 8.0f, 1 / 2.0f, 1, 2, 4 } },
        { "DelaySyncTime", { 1 / 32.0f, 1 / 24.0f, 1 / 16.0f, 1 / 12.0f, 1 / 8.0f, 1 / 6.0f, 3 / 16.0f, 1 / 4.0f, 5 / 16.0f, 1 / 3.0f,
                             3 / 8.0f, 1 / 2.0f, 1 } },
        { "Lfo3SyncRate", { 128, 64, 32, 16, 8, 4, 2, 1, 1 / 2.0f, 3 / 8.0f, 1 / 3.0f, 5 / 16.0f, 1 / 4.0f, 3 / 16.0f, 1 / 6.0f,
                            1 / 8.0f, 1 / 12.0f, 1 / 16.0f, 1 / 24.0f, 1 / 32.0f, 1 / 64.0f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        // The ASSERT stops the case before a missing id is dereferenced.
        const auto* p = list.findById (c.id);
        ASSERT_NE (p, nullptr);
        // ASSERT on the size keeps the element loop from indexing past the shorter list.
        ASSERT_EQ (p->values.size(), c.values.size());
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_FLOAT_EQ (p->values[i], c.values[i]) << "entry " << i;
        // Must agree with the spec row's maximum that EverySlotMatchesItsRow checks, so changing a
        // list means updating both tables.
        EXPECT_FLOAT_EQ (p->maximum, static_cast<float> (c.values.size() - 1));
        // Value-list parameters ramp between the listed values; they are not rounded integers.
        EXPECT_FALSE (p->value.isInteger);
    }
}

// Pins getRandomisationExclusions exactly, then checks that it has no repeats, that it covers the
// performance block, and that every excluded index is a host parameter.
TEST_F (ParameterTable, RandomisationLeavesPerformanceSettingsAlone)
{
    // 44 slot indices: PitchBend (3), every slot from 228 to 258, the XY pad slots 265 to 270, the
    // velocity slots 48, 73, 141 and 178, and the keyboard tracking slots 61 and 67. Vector
    // equality also fixes their order.
    const std::vector<int> expected { 3,   252, 229, 231, 228, 230, 253, 233, 235, 232, 234, 254, 255, 237, 239, 236, 238, 256, 241, 243, 240, 242,
                                      257, 245, 247, 244, 246, 258, 249, 251, 248, 250, 265, 268, 267, 266, 270, 269, 48,  73,  141, 178, 61,  67 };
    const auto exclusions = list.getRandomisationExclusions();
    EXPECT_EQ (exclusions, expected);
    // Converting to a set drops repeats, so the sizes differ only if some index appears twice.
    EXPECT_EQ (std::set<int> (exclusions.begin(), exclusions.end()).size(), exclusions.size()) << "duplicates";

    // Every performance-source setting and the XY pad are excluded.
    for (int i = 228; i <= 258; ++i)
        EXPECT_NE (std::find (exclusions.begin(), exclusions.end(), i), exclusions.end()) << list.getSlot (i)->id;
    // Rejects exclusions that point at display-only slots, for which getParameter returns nullptr.
    for (int i : exclusions)
        EXPECT_NE (list.getParameter (i), nullptr) << "exclusion " << i << " is not a host parameter";
    // In expectedSlots, slots 25, 32 and 38 are Osc1WavetablePosition, Osc2WavetablePosition and
    // Osc3Waveform.
    EXPECT_EQ (list.getSpecialParameterIndices(), (std::vector<int> { 25, 32, 38 }));
}

// Checks that each destination choice is bound to one shared modulation table and mirrors its
// entry names, in order, as labels.
TEST_F (ParameterTable, DestinationChoicesOfferTheirSourceTable)
{
    struct Case
    {
        const char* id;
        int table;
    };
    // Table numbers follow the spec suffix: destinationsN slots use table N, and the performance
    // and XY destinations all share table 7.
    const Case cases[] = { { "Lfo1Destination1", 0 },     { "Lfo2Destination2", 1 },      { "Envelope1Destination1", 2 },
                           { "Lfo3Destination1", 3 },     { "Lfo4Destination2", 4 },      { "Envelope2Destination1", 5 },
                           { "SequencerDestination2", 6 }, { "ModWheelDestination1", 7 },  { "KeyboardDestination2", 7 },
                           { "XAxisDestination1", 7 },    { "YAxisDestination1", 7 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const auto* p = list.findById (c.id);
        ASSERT_NE (p, nullptr);
        // Taken by reference, so the comparison below tests identity with the table object rather
        // than equal contents.
        const auto& table = getModulationDestinations (c.table);
        EXPECT_EQ (p->destinations, &table);
        // Maximum is the last entry index, so the destinationsN maxima in expectedSpecs fix each
        // table's size; table 7's 119 means 120 entries.
        EXPECT_FLOAT_EQ (p->maximum, static_cast<float> (table.entries.size() - 1));
        // ASSERT, so the label loop never indexes past the shorter list.
        ASSERT_EQ (p->labels.size(), table.entries.size());
        for (size_t i = 0; i < table.entries.size(); ++i)
            EXPECT_EQ (p->labels[i], table.entries[i].name);
    }
    // Entry 5 of table 7 is also ModWheelDestination1's default value of 5 in expectedSlots, so
    // its text names the default target.
    EXPECT_EQ (list.findById ("ModWheelDestination1")->getText (5, 64), "VibratoAmount");
}
} // namespace
} // namespace kestrun
