#pragma once

namespace kestrun
{
/**
    Maps a buffer of values in place between the normalised 0..1 range of knobs,
    host automation and modulation, and the parameter's own units. minimum and
    maximum are the parameter's bounds in its own units; count is at most 4096.
    Out-of-range inputs are clamped, never rejected. Safe on any thread.
*/
using ParameterConversion = void (*) (float minimum, float maximum, float* values, int count);

/** Musical frequency curve: equal knob travel gives equal pitch intervals. */
void frequencyFromNormalised (float minimum, float maximum, float* values, int count);
void frequencyToNormalised (float minimum, float maximum, float* values, int count);

/** Most travel on the low end (times, rates): min + x^3 (max - min). */
void cubicFromNormalised (float minimum, float maximum, float* values, int count);
void cubicToNormalised (float minimum, float maximum, float* values, int count);

/** min + x^2 (max - min): volume and vibrato speed. */
void squareFromNormalised (float minimum, float maximum, float* values, int count);
void squareToNormalised (float minimum, float maximum, float* values, int count);

/** min + sqrt (x) (max - min): most travel near the top (oscillator gains in dB). */
void squareRootFromNormalised (float minimum, float maximum, float* values, int count);
void squareRootToNormalised (float minimum, float maximum, float* values, int count);

/** Converts one value; conversion may be null, which means linear. */
float convertFromNormalised (ParameterConversion conversion, float minimum, float maximum, float normalised);
float convertToNormalised (ParameterConversion conversion, float minimum, float maximum, float value);
} // namespace kestrun
