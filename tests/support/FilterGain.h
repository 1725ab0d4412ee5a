#pragma once

#include "dsp/BiquadFilter.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrun::test
{
/**
    Runs `signal` through `stages` sections of the designed transfer function in series, in
    direct form I in double precision: what the design asks for, whatever structure the
    filter block runs it with.
*/
inline void filterAsDesigned (const BiquadCoefficients& c, std::vector<double>& signal, int stages)
{
    const double b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
    for (int s = 0; s < stages; ++s)
    {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (auto& v : signal)
        {
            const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
}

/**
    The most that a signal within +-1 can bring out of `stages` designed sections in series
    standing still at any of `points` cutoffs spaced evenly in pitch from lowHz to highHz: the
    largest sum of |h| over their impulse response (one second of it). A filter whose cutoff
    moves among those cutoffs has no business giving much more.
*/
inline double worstStaticGain (int type, double sampleRate, float lowHz, float highHz, float resonanceDb, float gainDb, int stages,
                               int points = 48)
{
    double worst = 0;
    std::vector<double> h (static_cast<size_t> (sampleRate));
    for (int p = 0; p < points; ++p)
    {
        BiquadCoefficients c;
        c.sampleRate = static_cast<float> (sampleRate);
        designBiquad (c, lowHz * std::pow (highHz / lowHz, static_cast<float> (p) / static_cast<float> (points - 1)), resonanceDb,
                      gainDb, type);
        std::fill (h.begin(), h.end(), 0.0);
        h[0] = 1.0;
        filterAsDesigned (c, h, stages);
        double sum = 0;
        for (const double v : h)
            sum += std::fabs (v);
        worst = std::max (worst, sum);
    }
    return worst;
}
} // namespace kestrun::test
