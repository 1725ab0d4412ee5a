#pragma once

#include <cmath>

namespace kestrun
{
/** Frequency of MIDI note 0 in hertz. */
inline constexpr float noteZeroFrequency = 8.175799f;
/** ln 2 / 12: one semitone on the natural-log scale. */
inline constexpr float semitoneLog = 0.057762265f;
/** 12 / ln 2 */
inline constexpr float semitonesPerLog = 17.31234f;
/** 1 / 8.175799 */
inline constexpr float inverseNoteZeroFrequency = 0.1223122f;
/** Note value that stands for "no frequency" (0 Hz and below). */
inline constexpr float silentNote = -1500.0f;

/** Note number (60 = middle C, fractional notes allowed) to hertz; saturates at note 1499. */
inline float midiNoteToFrequency (float note) noexcept
{
    if (note <= silentNote)
        return 0.0f;
    if (note > 1499.0f)
        note = 1499.0f;
    return noteZeroFrequency * std::exp (note * semitoneLog);
}

/** Hertz to note number; 0 Hz and below give -1500. */
inline float frequencyToMidiNote (float hz) noexcept
{
    if (hz <= 0.0f)
        return silentNote;
    return semitonesPerLog * std::log (hz * inverseNoteZeroFrequency);
}
} // namespace kestrun
