/*
 * Implements the curve pairs that map buffers in place between normalised 0..1 and a parameter's
 * units, using the vector helpers so each call processes the whole buffer. Each "from" function
 * clamps to 0..1, bends the value along its curve, then scales it into minimum..maximum. Each "to"
 * function clamps into the range, normalises linearly, then applies the inverse curve. The
 * frequency pair interpolates note numbers instead, so knob travel is linear in pitch.
 */
#include "core/ParameterConversion.h"

#include "dsp/NoteFrequency.h"
#include "dsp/VectorMath.h"

#include <algorithm>

namespace kestrun
{
namespace
{
// The exponents of the cubic pair. 1/3 is the single-precision constant, so
// that the inverse matches what a float power against 0.33333334 gives.
constexpr float cube = 3.0f;
constexpr float cubeRoot = 0.33333334f;

// Keeps the curves' input inside 0..1, so 1.2 becomes 1 and maps to maximum.
void clampUnit (float* values, int count)
{
    vec::clamp (values, 0.0f, 1.0f, values, count);
}

// Linear map from 0..1 onto the range: 0.5 over 10..30 gives 10 + 0.5 * 20 = 20.
void scaleToRange (float minimum, float maximum, float* values, int count)
{
    vec::multiplyConstant (values, maximum - minimum, values, count);
    vec::addConstant (values, minimum, values, count);
}

// Inverse of scaleToRange after clamping into the range: 20 over 10..30 gives 0.5.
void normaliseFromRange (float minimum, float maximum, float* values, int count)
{
    vec::clamp (values, minimum, maximum, values, count);
    vec::addConstant (values, -minimum, values, count);
    vec::divideConstant (values, maximum - minimum, values, count);
}
} // namespace

// The knob position picks a note between the bounds' notes, which becomes hertz as
// noteZeroFrequency * exp (note * semitoneLog); 0.5 is halfway in note number.
void frequencyFromNormalised (float minimum, float maximum, float* values, int count)
{
    const float low = frequencyToMidiNote (minimum);
    const float high = frequencyToMidiNote (maximum);
    clampUnit (values, count);
    vec::multiplyConstant (values, high - low, values, count);
    vec::addConstant (values, low, values, count);
    vec::multiplyConstant (values, semitoneLog, values, count);
    vec::exp (values, values, count);
    vec::multiplyConstant (values, noteZeroFrequency, values, count);
}

// Hertz becomes a note through ln (f / noteZeroFrequency) * semitonesPerLog, then its position
// between the bounds' notes.
void frequencyToNormalised (float minimum, float maximum, float* values, int count)
{
    const float low = frequencyToMidiNote (minimum);
    const float high = frequencyToMidiNote (maximum);
    vec::clamp (values, minimum, maximum, values, count);
    vec::multiplyConstant (values, inverseNoteZeroFrequency, values, count);
    vec::ln (values, values, count);
    vec::multiplyConstant (values, semitonesPerLog, values, count);
    // 0 Hz and below is note -1500 everywhere in the engine; without this a
    // zero lower bound would give ln (0) = -inf here.
    vec::thresholdBelow (values, silentNote, values, count);
    vec::addConstant (values, -low, values, count);
    vec::divideConstant (values, high - low, values, count);
}

// A cube puts most travel low: 0.5 gives 0.125, so 1 over 0..8.
void cubicFromNormalised (float minimum, float maximum, float* values, int count)
{
    clampUnit (values, count);
    vec::powerConstant (values, cube, values, count);
    scaleToRange (minimum, maximum, values, count);
}

// The cube root undoes it: 1 over 0..8 normalises to 0.125 and returns 0.5.
void cubicToNormalised (float minimum, float maximum, float* values, int count)
{
    normaliseFromRange (minimum, maximum, values, count);
    vec::powerConstant (values, cubeRoot, values, count);
}

// 0.5 squares to 0.25 of the range.
void squareFromNormalised (float minimum, float maximum, float* values, int count)
{
    clampUnit (values, count);
    vec::square (values, values, count);
    scaleToRange (minimum, maximum, values, count);
}

void squareToNormalised (float minimum, float maximum, float* values, int count)
{
    normaliseFromRange (minimum, maximum, values, count);
    vec::squareRoot (values, values, count);
}

// 0.25 takes its square root, 0.5 of the range.
void squareRootFromNormalised (float minimum, float maximum, float* values, int count)
{
    clampUnit (values, count);
    vec::squareRoot (values, values, count);
    scaleToRange (minimum, maximum, values, count);
}

void squareRootToNormalised (float minimum, float maximum, float* values, int count)
{
    normaliseFromRange (minimum, maximum, values, count);
    vec::square (values, values, count);
}

// The single value is passed as a one-element buffer, and the conversion overwrites the local
// copy.
float convertFromNormalised (ParameterConversion conversion, float minimum, float maximum, float normalised)
{
    if (conversion != nullptr)
    {
        conversion (minimum, maximum, &normalised, 1);
        return normalised;
    }
    return minimum + std::clamp (normalised, 0.0f, 1.0f) * (maximum - minimum);
}

float convertToNormalised (ParameterConversion conversion, float minimum, float maximum, float value)
{
    if (conversion != nullptr)
    {
        conversion (minimum, maximum, &value, 1);
        return value;
    }
    return (std::clamp (value, minimum, maximum) - minimum) / (maximum - minimum);
}
} // namespace kestrun
