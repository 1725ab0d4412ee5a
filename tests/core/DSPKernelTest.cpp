/*
 * Tests how DSPKernel takes parameter values and hands them to its engine. setParameterValue may
 * run on any thread, clamps the value and reads back at once. The next process call then starts
 * ramps for smoothed parameters and announces changed unsmoothed ones through
 * parameterValueChanged, on the thread that calls process. TestKernel overrides reset and
 * parameterValueChanged only to record what the base class does. Further tests cover the live
 * display values a kernel publishes, each kernel's own links to modulation destination parameters,
 * and ParameterBufferList, which gives a voice its own copy of a shared buffer only once that
 * voice modulates it within a block.
 */
#include "core/DSPKernel.h"
#include "core/KestrunParameterList.h"
#include "core/ModulationDestinations.h"
#include "dsp/NoteFrequency.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace kestrun
{
namespace
{
class TestKernel final : public DSPKernel
{
public:
    explicit TestKernel (std::unique_ptr<ParameterList> list = std::make_unique<KestrunParameterList>())
    {
        // Installs the list before any test call; every index the tests use refers to it, which is
        // KestrunParameterList unless a test passes its own.
        setParameterList (std::move (list));
    }

    void reset (std::uint64_t, std::uint64_t) override
    {
        // Records where the smoothed AmpAttack stood when the reset ran.
        endAtReset = getParameterList().getParameter (44)->value.ramp->getEnd();
        ++resets;
    }

    // Keeps the calling thread's id, so a test can check that announcements arrive on the thread
    // that calls process.
    void parameterValueChanged (int index, float value) override { changes.push_back ({ index, value, std::this_thread::get_id() }); }

    struct Change
    {
        int index;
        float value;
        std::thread::id thread;
    };
    std::vector<Change> changes;
    int resets = 0;
    float endAtReset = -1;
};

RampedValue& rampOf (DSPKernel& kernel, int index)
{
    // Dereferences the ramp, so it is only for parameters that have one; the tests use it on
    // smoothed ones.
    return *kernel.getParameterList().getParameter (index)->value.ramp;
}

TEST (KernelParameters, SmoothedValuesAreClampedIntoTheirRange)
{
    struct Case
    {
        int index;
        float set;
        float engine;   // the ramp's end once the block has started it
        float readBack; // getParameterValue
    };
    const Case cases[] = {
        { 7, 150, 1.0f, 100 },        // VibratoAmount, percent with scale 0.01: above the maximum
        { 7, -20, 0.0f, 0 },          // below the minimum
        { 7, 40, 0.4f, 40 },
        { 0, -6, -6, -6 },            // OutputVolume
        { 101, 8, 10, 10 },           // ReverbPreDelay: the 8 ms default clamps to 10
        { 28, 2.6f, 3, 3 },           // Osc1Tune: a ramped integer rounds its target
        { 14, 2.6f, 2, 2.6f },        // FmCoarse value list: index 3 holds 2; the set value reads back
        { 14, 99, 12, 13 },           // beyond the list: its last entry, read back clamped to the maximum
        { 97, 6, 3.0f / 16.0f, 6 },   // DelaySyncTime: the rate's length in bars
    };
    // A fresh kernel per case, so no earlier value carries over. process(16, 0, 0) is what moves
    // the stored target into the ramp; before it, the ramp's end is untouched.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "index " << c.index << " set " << c.set);
        TestKernel kernel;
        kernel.setParameterValue (c.index, c.set, 0);
        kernel.process (16, 0, 0);
        EXPECT_FLOAT_EQ (rampOf (kernel, c.index).getEnd(), c.engine);
        EXPECT_NEAR (kernel.getParameterValue (c.index), c.readBack, 1e-5f);
        EXPECT_TRUE (kernel.changes.empty()) << "smoothed parameters are not announced";
    }
}

TEST (KernelParameters, UnsmoothedValuesReadBackAtOnceAndAreAnnouncedAtTheNextBlock)
{
    TestKernel kernel;
    kernel.setParameterValue (48, 250, 0); // AmpVelocity, percent 0..100
    // The clamped value is in the parameter's atomic store right after the call, before any block:
    // 250 is held as 100.
    EXPECT_FLOAT_EQ (kernel.getParameterList().getParameter (48)->value.value.load(), 100);
    EXPECT_FLOAT_EQ (kernel.getParameterValue (48), 100);
    EXPECT_TRUE (kernel.changes.empty());

    kernel.process (16, 0, 0);
    ASSERT_EQ (kernel.changes.size(), 1u);
    EXPECT_EQ (kernel.changes[0].index, 48);
    EXPECT_FLOAT_EQ (kernel.changes[0].value, 100) << "announced as held";
}

TEST (KernelParameters, AValueThatIsNotANumberIsIgnoredAndInfinitiesAreHeldAtTheEnds)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* what;
        int index;
        float set;
        float readBack; // getParameterValue after the block
    };
    const Case cases[] = {
        { "unsmoothed (AmpVelocity)", 48, nan, 40 },
        { "unsmoothed, +inf", 48, infinity, 100 },
        { "unsmoothed, -inf", 48, -infinity, 0 },
        { "smoothed (VibratoAmount)", 7, nan, 40 },
        { "smoothed, +inf", 7, infinity, 100 },
        { "a value list (FmCoarse)", 14, nan, 40 },
        { "a value list, -inf", 14, -infinity, 0 },
        { "a switch (ArpeggiatorState)", 16, nan, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TestKernel kernel;
        const auto* p = kernel.getParameterList().getParameter (c.index);
        ASSERT_NE (p, nullptr);
        // Starts each case at 40, or at the maximum when that is lower: a switch with maximum 1
        // starts at 1, which is what its NaN case reads back.
        const float before = std::min (40.0f, p->maximum);
        kernel.setParameterValue (c.index, before, 0);
        kernel.process (16, 0, 0);
        // Drops the announcement of the starting value, so only the second set is checked.
        kernel.changes.clear();

        kernel.setParameterValue (c.index, c.set, 0);
        kernel.process (16, 0, 0);
        // A NaN leaves the starting value in place, so the table's readBack counts only for the
        // infinities, which clamp to the range's ends.
        EXPECT_NEAR (kernel.getParameterValue (c.index), std::isnan (c.set) ? before : c.readBack, 1e-4f);
        for (const auto& change : kernel.changes)
            EXPECT_TRUE (std::isfinite (change.value));
        if (std::isnan (c.set))
        {
            EXPECT_TRUE (kernel.changes.empty()) << "nothing to announce";
        }
    }
}

TEST (KernelParameters, UnsmoothedChangesFromOtherThreadsAreAnnouncedOnTheAudioThread)
{
    TestKernel kernel;
    std::vector<const Parameter*> unsmoothed;
    for (const auto* p : kernel.getParameterList().getDeclared())
        if (! p->isSmoothed())
            unsmoothed.push_back (p);
    ASSERT_GT (unsmoothed.size(), 100u);

    // Two threads set every unsmoothed parameter, each twice: first to its
    // minimum, then to its maximum.
    const auto setAll = [&] (float fraction)
    {
        for (const auto* p : unsmoothed)
            kernel.setParameterValue (p->index, p->minimum + fraction * (p->maximum - p->minimum), 0);
    };
    std::thread first ([&] { setAll (0.0f); });
    // Joining before the second thread starts fixes the order: every parameter's last value is its
    // maximum.
    first.join();
    std::thread second ([&] { setAll (1.0f); });
    second.join();
    EXPECT_TRUE (kernel.changes.empty()) << "nothing reaches the engine off the audio thread";

    kernel.process (16, 0, 0);
    // The minimum set first is overwritten before any block runs, so it is never announced.
    ASSERT_EQ (kernel.changes.size(), unsmoothed.size()) << "each parameter once, with its latest value";
    // Sorted so it lines up with the announcements, which follow parameter index.
    std::sort (unsmoothed.begin(), unsmoothed.end(), [] (const auto* a, const auto* b) { return a->index < b->index; });
    for (size_t i = 0; i < unsmoothed.size(); ++i)
    {
        EXPECT_EQ (kernel.changes[i].index, unsmoothed[i]->index) << "in index order";
        EXPECT_FLOAT_EQ (kernel.changes[i].value, unsmoothed[i]->maximum) << unsmoothed[i]->id;
        EXPECT_EQ (kernel.changes[i].thread, std::this_thread::get_id());
    }

    kernel.process (16, 0, 0);
    // Nothing was set since the last block, so nothing new is announced and the count stays the
    // same.
    EXPECT_EQ (kernel.changes.size(), unsmoothed.size()) << "announced once";
}

TEST (KernelParameters, AnUnsmoothedSyncRateAnnouncesItsLength)
{
    class OneRate final : public ParameterList
    {
    public:
        // A list of one sync-rate parameter at index 0 with three rates: 1/4, 3/16 and 2/1.
        OneRate() : ParameterList (1)
        {
            auto spec = makeSyncRateSpec ({ { 1, 4 }, { 3, 16 }, { 2, 1 } }, false, {});
            spec.mode = 0;
            addSyncRateParameter (0, "Rate", spec, { 1, 4 }, 0);
        }
        std::vector<int> getSpecialParameterIndices() const override { return {}; }
    };
    TestKernel kernel (std::make_unique<OneRate>());
    // 1.4 selects entry 1 of the rates, 3/16, and the announcement carries its length 3/16 =
    // 0.1875 rather than the index.
    kernel.setParameterValue (0, 1.4f, 0);
    kernel.process (16, 0, 0);
    ASSERT_EQ (kernel.changes.size(), 1u);
    EXPECT_FLOAT_EQ (kernel.changes[0].value, 3.0f / 16.0f);
}

TEST (KernelParameters, FrequenciesRampInPitch)
{
    TestKernel kernel; // not prepared yet: values jump until a ramp length is asked for
    const int cutoff = 63; // LowPassFilterFrequency
    // On the unprepared kernel, 100 Hz is applied at once by restartChangedRamps; the move to 400
    // Hz is then asked to take 100 samples and starts in process.
    kernel.setParameterValue (cutoff, 100, 0);
    kernel.restartChangedRamps (0);
    kernel.setParameterValue (cutoff, 400, 100);
    kernel.process (64, 0, 0);

    bool changed = false;
    const float* notes = rampOf (kernel, cutoff).fillBuffer (64, changed);
    EXPECT_NEAR (midiNoteToFrequency (notes[0]), 100.0f, 0.01f);
    // The ramp holds note numbers: 100 Hz to 400 Hz is two octaves, so sample 50 of 100 sits one
    // octave up, at 200 Hz.
    EXPECT_NEAR (midiNoteToFrequency (notes[50]), 200.0f, 0.5f) << "halfway in pitch is an octave, not 250 Hz";
    EXPECT_NEAR (kernel.getParameterValue (cutoff), 400.0f, 0.01f);

    // A linear-frequency parameter ramps in hertz.
    const int noiseLowPass = 42;
    kernel.setParameterValue (noiseLowPass, 100, 0);
    kernel.restartChangedRamps (0);
    kernel.setParameterValue (noiseLowPass, 400, 100);
    kernel.process (64, 0, 0);
    const float* hertz = rampOf (kernel, noiseLowPass).fillBuffer (64, changed);
    // In hertz the midpoint is (100 + 400) / 2 = 250.
    EXPECT_NEAR (hertz[50], 250.0f, 0.01f);
}

TEST (KernelParameters, RampsStartOnTheAudioThreadOverAtLeastTheRampLength)
{
    TestKernel kernel;
    // rampLength is the shortest ramp the kernel starts, in samples.
    kernel.rampLength = 881;
    kernel.setParameterValue (0, -12, 10); // shorter than the minimum: the minimum wins
    EXPECT_FLOAT_EQ (kernel.getParameterValue (0), -12) << "reads back at once";
    EXPECT_FALSE (rampOf (kernel, 0).isRamping()) << "nothing moves before the audio thread starts it";

    kernel.process (32, 0, 0);
    EXPECT_EQ (rampOf (kernel, 0).getRemaining(), 881u);

    kernel.setParameterValue (0, 0, 2000);
    kernel.process (32, 0, 1);
    EXPECT_FLOAT_EQ (rampOf (kernel, 0).getEnd(), -12) << "sub-blocks other than the first leave ramps alone";
    kernel.process (32, 0, 0);
    // 2000 is above the 881-sample minimum, so it is kept as asked.
    EXPECT_EQ (rampOf (kernel, 0).getRemaining(), 2000u);
}

TEST (KernelParameters, AResetRunsBeforeTheRampsRestart)
{
    TestKernel kernel;
    kernel.setParameterValue (44, 4, 0);
    // This block moves AmpAttack's ramp end to 4.
    kernel.process (8, 0, 0);
    kernel.setParameterValue (44, 700, 0);
    kernel.resetRequested.store (true);
    // The reset request and the new target of 700 meet in one block; the reset sees 4, so it runs
    // before the ramps take the new target.
    kernel.process (8, 0, 0);
    EXPECT_EQ (kernel.resets, 1);
    EXPECT_FLOAT_EQ (kernel.endAtReset, 4);
    EXPECT_FLOAT_EQ (rampOf (kernel, 44).getEnd(), 700);
    EXPECT_FALSE (kernel.resetRequested.load());
    kernel.process (8, 0, 0);
    EXPECT_EQ (kernel.resets, 1) << "once per request";
}

TEST (KernelDisplay, SlotsExistForEveryParameterWithDisplayFloats)
{
    TestKernel kernel;
    const auto& list = kernel.getParameterList();
    for (int i = 0; i < list.getSlotCount(); ++i)
        EXPECT_EQ (kernel.getLiveValues (i) != nullptr, list.getSlot (i)->displaySlotCount > 0) << list.getSlot (i)->id;
    // An index past the list's slots gives null.
    EXPECT_EQ (kernel.getLiveValues (271), nullptr);
}

TEST (KernelDisplay, PublishesModulatedValuesAndTargets)
{
    TestKernel kernel;
    ParameterBufferList buffers (14);
    buffers.ensureSize (270);
    // The kernel's list has 109 modulated parameters, 88 of them per voice and the rest global.
    const auto modulated = resolveModulatedParameters (kernel.getParameterList());
    ASSERT_EQ (modulated.size(), 109u);
    EXPECT_EQ (std::count_if (modulated.begin(), modulated.end(), [] (const auto& e) { return e.perVoice; }), 88);

    // AmpSustain (46) modulated in voice 3, which the display follows.
    buffers.makeModulated (46, true);
    buffers.blockLength = 8;
    float shared[8] = { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f };
    buffers.getEntry (46)->shared = shared;
    buffers.displayVoice = 3;
    // Voice 3's copy is made from the shared buffer and its first sample set to 0.25; the display
    // follows voice 3, so 0.25, not 0.5, is what gets published.
    buffers.getWritableBuffer (3, 46)[0] = 0.25f;

    kernel.setParameterValue (119, 38, 0); // Lfo1Destination1 -> "AmpSustain"
    kernel.displayEnabled.store (false);
    kernel.publishModulationDisplay (buffers, modulated);
    EXPECT_FLOAT_EQ (kernel.getLiveValues (46)[0].load(), 0.0f) << "nothing is published while no editor shows it";
    EXPECT_FALSE (kernel.isModulated (46));

    kernel.displayEnabled.store (true);
    kernel.publishModulationDisplay (buffers, modulated);
    EXPECT_FLOAT_EQ (kernel.getLiveValues (46)[0].load(), 0.25f);
    // The flag is set because Lfo1Destination1 points at AmpSustain.
    EXPECT_TRUE (kernel.isModulated (46));

    kernel.setParameterValue (119, 0, 0);
    kernel.publishModulationDisplay (buffers, modulated);
    EXPECT_FALSE (kernel.isModulated (46)) << "the flag clears once nothing targets it";
}

TEST (KernelDisplay, DestinationLinksBelongToEachKernel)
{
    const auto& table = getModulationDestinations (0);
    auto first = std::make_unique<TestKernel>();
    TestKernel second;
    // Entry 36 of table 0 resolves to each kernel's own AmpAttack Parameter, not to a shared
    // object.
    auto* linkedFirst = first->getDestinationParameter (table, 36);
    auto* linkedSecond = second.getDestinationParameter (table, 36);
    ASSERT_NE (linkedFirst, nullptr);
    ASSERT_NE (linkedSecond, nullptr);
    EXPECT_NE (linkedFirst, linkedSecond);
    EXPECT_EQ (linkedSecond->id, "AmpAttack");
    EXPECT_EQ (second.getDestinationParameter (table, 1), nullptr) << "\"Volume\" is a signal inside the voice";

    // Destroying the first kernel leaves the second's link intact: links live in each kernel, not
    // in the shared table, whose entries stay null.
    first.reset(); // a short-lived instance goes away
    EXPECT_EQ (second.getDestinationParameter (table, 36)->id, "AmpAttack");
    for (const auto& entry : table.entries)
        EXPECT_EQ (entry.parameter, nullptr) << "the shared tables are never linked";
}

TEST (KernelBuffers, VoicesCopyTheSmoothedValuesOncePerBlock)
{
    ParameterBufferList buffers (14);
    buffers.ensureSize (10);
    float shared[4] = { 1, 2, 3, 4 };
    buffers.getEntry (5)->shared = shared;
    // With no modulation an entry has no copies, so every voice reads the shared pointer itself.
    EXPECT_EQ (buffers.getBuffer (0, 5), shared) << "an unmodulated entry reads the shared buffer";
    EXPECT_EQ (buffers.getBuffer (0, 99), nullptr) << "unknown entries read as constants";

    // From here entry 5 is per voice, for blocks of 4 samples; a copy is made on a voice's first
    // writable request in a block.
    buffers.makeModulated (5, true);
    buffers.blockLength = 4;
    EXPECT_EQ (buffers.getBuffer (7, 5), shared) << "a voice that has not modulated it reads the shared values";
    float* voice7 = buffers.getWritableBuffer (7, 5);
    EXPECT_NE (voice7, shared);
    // The first writable request copies the shared values, so sample 3 is 4.
    EXPECT_EQ (voice7[3], 4.0f);
    voice7[3] = 40.0f; // the voice adds its modulation in place
    EXPECT_EQ (buffers.getWritableBuffer (7, 5)[3], 40.0f) << "not copied again within the block";
    EXPECT_EQ (buffers.getBuffer (7, 5), voice7) << "readers now see the voice's copy";
    EXPECT_EQ (buffers.getBuffer (6 + 0, 5), shared) << "other voices still read the shared values";
    EXPECT_EQ (buffers.getWritableBuffer (99, 5), buffers.getWritableBuffer (0, 5)) << "voices beyond the count use voice 0";

    // After clearCopied the 40 written before is gone: reads return the shared buffer, and the
    // next writable request copies 4 again.
    buffers.clearCopied();
    EXPECT_EQ (buffers.getBuffer (7, 5), shared) << "a new block starts from the shared values";
    EXPECT_EQ (buffers.getWritableBuffer (7, 5)[3], 4.0f) << "and copies again when modulated";

    buffers.makeModulated (6, false);
    // A global entry (false) keeps one buffer, so every voice gets voice 0's.
    EXPECT_EQ (buffers.getEntry (6)->voiceCount, 1u);
    EXPECT_EQ (buffers.getWritableBuffer (5, 6), buffers.getWritableBuffer (0, 6)) << "a global entry has one buffer";
}
} // namespace
} // namespace kestrun
