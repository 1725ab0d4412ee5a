/*
 * Applies one routing for a block: it adds source × amount to the destination's buffer, working in
 * the unit, scale and steps that the destination's table entry describes. First it checks that the
 * destination index is in range. Shared parameters are written only by the display voice. The
 * routing is skipped when it would add nothing. The buffer is converted into the modulation unit,
 * scaled and added to, then converted back and clamped to the entry's range.
 */
#include "engine/ModulationRouting.h"

#include "core/DSPKernel.h"
#include "core/ModulationDestinations.h"
#include "dsp/NoteFrequency.h"
#include "dsp/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace kestrun
{
namespace
{
vec::Length length (std::uint64_t n) { return static_cast<vec::Length> (n); }

// True only when every sample is 0: the first sample must be 0 and the minimum must equal the
// maximum. So [0, 0, 0] passes, while [0, 0.2] and [0.3, 0.3] fail.
bool isConstantZero (const float* x, std::uint64_t n) noexcept
{
    if (x[0] != 0.0f)
        return false;
    float low = 0.0f, high = 0.0f;
    vec::minimumAndMaximum (x, length (n), low, high);
    return low == high;
}

void notesToHertz (float* x, std::uint64_t n) noexcept
{
    vec::multiplyConstant (x, semitoneLog, x, length (n));
    vec::exp (x, x, length (n));
    vec::multiplyConstant (x, noteZeroFrequency, x, length (n));
}

void hertzToNotes (float* x, std::uint64_t n) noexcept
{
    vec::multiplyConstant (x, inverseNoteZeroFrequency, x, length (n));
    vec::ln (x, x, length (n));
    vec::multiplyConstant (x, semitonesPerLog, x, length (n));
    vec::thresholdBelow (x, silentNote, x, length (n));
}
} // namespace

void ModulationRouting::apply (std::uint64_t n, const float* source, float* scratch, const ModulationDestinationTable& table,
                               bool bipolarise, bool isDisplayVoice, float sourceScale) const noexcept
{
    const int index = destination.load (std::memory_order_relaxed);
    // Index 0 ("None"), an index past the table, a missing amount or source, and an empty block
    // all leave the destination untouched.
    if (index <= 0 || static_cast<size_t> (index) >= table.entries.size() || amount == nullptr || source == nullptr || n == 0)
        return;

    const auto& d = table.entries[static_cast<size_t> (index)];
    // A parameter shared by every voice follows the voice the display shows.
    if (! d.perVoice && ! isDisplayVoice)
        return;

    float* target = d.buffer;
    // An entry without a fixed buffer takes its buffer from its buffer list, at the entry's voice
    // and its parameter's index.
    if (target == nullptr && d.parameter != nullptr && d.bufferList != nullptr)
        target = d.bufferList->getWritableBuffer (static_cast<std::uint64_t> (d.voice), d.parameter->index);
    if (target == nullptr)
        return;

    const bool recentre = bipolarise && d.bipolar;
    // When recentring, a zero source still adds -m × amount, so then only a zero amount skips the
    // routing.
    if (isConstantZero (amount, n) || (! recentre && isConstantZero (source, n)))
        return;

    const auto len = length (n);
    // A frequency-domain destination holds note numbers but is modulated and clamped in hertz. A
    // pitch-domain one holds hertz and is modulated in notes. Both are converted back further
    // down.
    if (d.frequencyDomain)
        notesToHertz (target, n);
    else if (d.pitchDomain)
        hertzToNotes (target, n);

    float m = sourceScale * d.scale;
    if (d.toNormalised != nullptr)
    {
        // The normalised path ignores sourceScale and the entry's scale: with m = 0.01, source 1
        // and amount 50 add 0.5 of the normalised range.
        d.toNormalised (d.minimum, d.maximum, target, static_cast<int> (n));
        m = 0.01f; // amounts are percent of the normalised range
    }

    const auto* values = d.parameter != nullptr ? &d.parameter->values : nullptr;
    const bool stepsThroughList = d.valueList && values != nullptr && ! values->empty();
    if (stepsThroughList)
    {
        // Modulate list positions, not listed values. The search starts from the previous sample's position.
        float hint = 0.0f;
        for (std::uint64_t i = 0; i < n; ++i)
            target[i] = hint = d.parameter->nearestValueIndex (target[i], hint);
    }

    if (recentre)
    {
        // (source − 0.5) × 2m maps 0..1 onto −m..m, so a source of 0.5 adds nothing.
        vec::subtractConstant (source, 0.5f, scratch, len);
        vec::multiplyConstant (scratch, 2.0f * m, scratch, len);
    }
    else
    {
        vec::multiplyConstant (source, m, scratch, len);
    }
    // target += scratch × amount, sample by sample.
    vec::multiplyAdd (scratch, amount, target, target, len);

    if (d.toUser != nullptr)
        d.toUser (d.minimum, d.maximum, target, static_cast<int> (n));

    // The range is in the unit the destination was modulated in (hertz for a
    // cutoff kept as note numbers): clamp before converting back.
    if (d.frequencyDomain || d.pitchDomain)
    {
        vec::clamp (target, d.minimum, d.maximum, target, len);
        if (d.frequencyDomain)
            hertzToNotes (target, n);
        else
            notesToHertz (target, n);
        return;
    }

    if (d.valueList)
    {
        // Positions are rounded to whole steps, clamped to 0..size−1 and swapped back for the
        // listed values. For example, position 2.6 among four values gives index 3.
        vec::round (target, target, len);
        if (stepsThroughList)
        {
            const auto last = static_cast<float> (values->size() - 1);
            for (std::uint64_t i = 0; i < n; ++i)
                target[i] = (*values)[static_cast<size_t> (std::round (std::clamp (target[i], 0.0f, last)))];
        }
    }
    // Every destination except the frequency and pitch ones, which returned above, ends clamped to
    // its minimum and maximum.
    vec::clamp (target, d.minimum, d.maximum, target, len);
}
} // namespace kestrun
