#include "engine/KestrunPolySynth.h"

#include "core/Parameter.h"
#include "dsp/VectorMath.h"

#include <cmath>

namespace kestrun
{
namespace
{
int rounded (float value) { return static_cast<int> (std::round (value)); }

template <size_t N>
void setBits (std::array<std::atomic<bool>, N>& flags, int bits)
{
    for (size_t k = 0; k < N; ++k)
        flags[k].store (((bits >> k) & 1) != 0);
}
} // namespace

KestrunPolySynth::KestrunPolySynth (ParameterBufferList& buffers, const ParameterList& list)
    : PolySynth (buffers)
{
    for (int v = 0; v < voiceCount; ++v)
        addVoice (std::make_unique<KestrunMonoSynth> (list, settings, shared));
}

KestrunPolySynth::~KestrunPolySynth() = default;

void KestrunPolySynth::setWavetables (const WavetableData* first, const WavetableData* second) noexcept
{
    for (int v = 0; v < getVoiceCount(); ++v)
        getKestrunVoice (v).setWavetables (first, second);
}

void KestrunPolySynth::render (std::uint64_t n)
{
    PolySynth::render (n);

    const auto len = static_cast<vec::Length> (n);
    for (int v = 0; v < getVoiceCount(); ++v)
    {
        auto& voice = getKestrunVoice (v);
        // Modulation destinations start from their neutral values every block.
        vec::fill (1.0f, voice.volumeAndPan.volume.data(), len);
        vec::zero (voice.volumeAndPan.panStage.pan.data(), len);
        for (auto& modulation : shared.pitchModulation)
            vec::zero (modulation.data(), len);
        for (auto& pan : voice.busPans)
            vec::zero (pan.pan.data(), len);

        if (voice.active)
            voice.renderVoice (n);
    }
}

void KestrunPolySynth::parameterValueChanged (int index, float value)
{
    const int r = rounded (value);
    switch (index)
    {
        case 3: pitchBendRange.store (static_cast<float> (static_cast<unsigned> (std::max (r, 0)))); break;
        case 5: setRetrigger (r != 0); break;
        case 8: setBits (settings.unisonEnabled, r); break;
        case 9: settings.unisonVoices.store (r); break;
        case 12: setBits (settings.fmEnabled, r); break;
        case 48: shared.ampVelocity.sensitivity.store (value); break;
        case 49: settings.routingMode.store (r); break;
        case 52:
        {
            // The six drive curves the instrument offers, in its menu order.
            static constexpr int curves[] = { 0, 1, 2, 3, 9, 4 };
            settings.shaperType.store (r >= 0 && r < 6 ? curves[r] : 0);
            break;
        }
        case 55: setBits (settings.shaperEnabled, r); break;
        case 58: setBits (settings.crusherEnabled, r); break;
        case 59: setBits (settings.highPassEnabled, r); break;
        case 60: setBits (settings.lowPassEnabled, r); break;
        case 73: shared.filterVelocity.sensitivity.store (value); break;
        case 258: settings.keyboardTension.store (value); break;
        default: break;
    }
}
} // namespace kestrun
