#pragma once

#include "core/Parameter.h"
#include "core/Transport.h"
#include "dsp/BufferHelpers.h"
#include "dsp/RandomGenerator.h"
#include "dsp/SampleMemory.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrun
{
/** A parameter whose value the voices or effects modulate: 14 voice buffers, or one global buffer. */
struct ModulatedParameterEntry
{
    std::int64_t index = 0;
    bool perVoice = true;
};

/**
    The parameters the engine modulates (88 per voice, then 21 global), as
    indices into the given list; identifiers the list lacks are left out.
*/
std::vector<ModulatedParameterEntry> resolveModulatedParameters (const ParameterList& list);

/**
    Per-parameter sample buffers. Each entry points at its parameter's
    smoothed buffer; a modulated entry also owns one buffer per voice, into
    which a voice copies the smoothed values once per block before adding its
    modulation in place.
*/
class ParameterBufferList
{
public:
    struct Entry
    {
        /** The parameter's smoothed per-sample buffer (owned by its RampedValue), or null. */
        const float* shared = nullptr;
        bool modulated = false;
        std::vector<SampleBuffer> voiceBuffers;
        /** Per voice: the block number in which the voice last copied the shared buffer. */
        std::unique_ptr<std::uint64_t[]> copiedInBlock;
        std::uint64_t voiceCount = 1;
    };

    explicit ParameterBufferList (std::uint64_t voices);
    virtual ~ParameterBufferList() = default;

    /** Appends empty entries until index is valid. Allocates: call before playback. */
    void ensureSize (int index);

    /** Gives the entry voice buffers (14 per-voice, or 1 for a global parameter). Allocates: call before playback. */
    void makeModulated (int index, bool perVoice);

    /**
        The buffer a block reads for a parameter: a voice's own copy once a
        modulation has written to it this block, else the shared smoothed
        buffer (the same values). Null means "use the parameter's constant
        value". A voice number beyond the entry's voices reads voice 0.
    */
    const float* getBuffer (std::uint64_t voice, int index) const noexcept
    {
        // Entries are sized before playback; an unknown index reads as a constant.
        if (index < 0 || index >= size())
            return nullptr;
        const auto& entry = *entries[static_cast<size_t> (index)];
        if (! entry.modulated || entry.voiceBuffers.empty())
            return entry.shared;

        // Until a modulation writes a voice's copy, the copy would equal the shared buffer.
        const auto v = voice < entry.voiceCount ? voice : 0;
        if (entry.copiedInBlock[v] == block || entry.shared == nullptr)
            return entry.voiceBuffers[v].data();
        return entry.shared;
    }

    /**
        The voice's own copy of a modulated parameter for this block, copied
        from the shared buffer on first use, for a modulation to add to in
        place; the shared buffer for an entry without voice buffers.
    */
    float* getWritableBuffer (std::uint64_t voice, int index);

    /** Start of a block: new shared pointers are set by the owner, the voices copy again. */
    void clearCopied();

    Entry* getEntry (int index) noexcept;
    const Entry* getEntry (int index) const noexcept;
    int size() const noexcept { return static_cast<int> (entries.size()); }

    std::vector<std::unique_ptr<Entry>> entries;
    std::uint64_t voiceCount;
    std::uint64_t displayVoice = 0;
    std::uint64_t blockLength = 0;

private:
    /** Counts blocks, so that starting one forgets every voice's copy at once. */
    std::uint64_t block = 1;
};

/**
    The engine as the processor sees it: transport, sample rate, output
    channels, the parameter list with its smoothing, the display slots the
    editor reads and the reset request. Subclasses render the audio.

    Threads: setParameterValue() runs on whatever thread changed a parameter
    and only publishes to the audio thread: a smoothed value as a new ramp
    target, an unsmoothed one as a pending value that the audio thread hands
    to parameterValueChanged() at the start of its next block. So everything
    parameterValueChanged() reaches (the voices, stages and effects) is only
    ever written by the audio thread, and one block never sees half a change.
    process() and the MIDI decoding run on the audio thread.
*/
class DSPKernel
{
public:
    DSPKernel();
    virtual ~DSPKernel();

    DSPKernel (const DSPKernel&) = delete;
    DSPKernel& operator= (const DSPKernel&) = delete;

    /** Clears the effects' running state; called at the start of the block after a reset request. */
    virtual void reset (std::uint64_t numSamples, std::uint64_t startSample) = 0;

    /** Lets the product veto or reshape a randomised value; chosen holds the user values drawn so far, by index. */
    virtual float adjustRandomValue (const std::map<int, float>& chosen, int index, float candidate);

    /**
        Message thread: a random value (user units) for every host parameter the
        list does not exclude, in host order, and a reset request for the next
        block. Draws from its own generator, never the audio thread's.
    */
    std::vector<std::pair<Parameter*, float>> createRandomParameterValues();

    /** The parameter identifier a modulation-destination name stands for. */
    virtual std::string mapDestinationName (const std::string& name) const;

    /** Sample rate, Nyquist, channel count and ramp length are set; size and clear running state here. */
    virtual void prepare() {}

    virtual void allNotesOff() {}

    /** Renders numSamples (at most 4096) into the channel pointers from startSample on. */
    virtual void process (std::uint64_t numSamples, std::uint64_t startSample, int subBlock);

    /** One raw MIDI message; eventTime grows across blocks, timeStamp is the position within the block. */
    virtual void handleMidiEvent (const std::uint8_t* bytes, int size, std::int64_t eventTime, std::int64_t timeStamp);

    /**
        An unsmoothed parameter changed: called on the audio thread at the start
        of the block after the change (or by applyPendingParameterChanges()
        before playback), with the user value last set.
    */
    virtual void parameterValueChanged (int index, float value) = 0;

    virtual int getLatencySamples() const { return 0; }

    /** Message thread, regularly: frees what the audio thread handed back (replaced tables). */
    virtual void releaseRetiredResources() {}

    /**
        Any thread: sets a parameter in user units. Smoothed parameters ramp over
        at least rampSamples from the next block on; unsmoothed ones reach
        parameterValueChanged() at the start of the next block. A value that is
        not a number is ignored; others are held inside the parameter's range.
    */
    virtual void setParameterValue (int index, float userValue, std::uint64_t rampSamples);

    /**
        Hands every unsmoothed change published since the last call to
        parameterValueChanged(), in index order, each with its latest value.
        Called by process() first; otherwise only where no block can run at the
        same time (construction, tests), since it writes the engine's state.
    */
    void applyPendingParameterChanges();

    /** Whether an unsmoothed change waits for the next block. */
    bool hasPendingParameterChanges() const noexcept;

    /** The last value set, in user units (not the ramp's momentary value). */
    float getParameterValue (int index) const;

    /** Attaches the list once: display slots, modulation flags and per-kernel destination links. */
    void setParameterList (std::unique_ptr<ParameterList> list);

    ParameterList& getParameterList() const noexcept { return *parameterList; }

    /**
        Starts every ramp that was published since the last block (values set
        from other threads). Called at the start of a block, and when playback
        is prepared so that values set before it apply at once.
    */
    void restartChangedRamps (std::uint64_t rampSamples);

    /** Writes the modulated values of the listed parameters and the modulation flags into the display slots. */
    void publishModulationDisplay (ParameterBufferList& buffers, const std::vector<ModulatedParameterEntry>& list);

    /** The display floats of a slot, or null when it has none. */
    std::atomic<float>* getLiveValues (int index) const noexcept;

    /** Whether the parameter at index is currently the target of a modulation routing. */
    bool isModulated (int index) const noexcept;

    /** The parameter a destination-table entry names, linked for this kernel only (null when none). */
    Parameter* getDestinationParameter (const ModulationDestinationTable& table, int entry) const;

    /** Host transport, written by the processor at the start of every block. */
    Transport transport;

    /** The engine's own random numbers (0..32767), seeded from the clock when playback is prepared. Audio thread. */
    RandomGenerator random;
    /** Random numbers for randomisation on the message thread, apart from the audio thread's. */
    RandomGenerator randomiserRandom;

    /** Output channels of the current sub-block (set before every process call). */
    float* const* channelPointers = nullptr;

    float inverseNyquist = 0.0f;
    float nyquist = 0.0f;
    std::uint64_t rampLength = 0;
    double sampleRate = 44100.0;
    int channelCount = 2;

    /** While set, the kernel publishes meters and modulated values into the display slots.
        Clear until an editor that shows them sets it (and clears it when it closes): an
        instance without an editor spends nothing on displays. */
    std::atomic<bool> displayEnabled { false };
    /** Set once by the product after it pushed every default. */
    bool defaultsApplied = false;
    /** Performed at the start of the next process() call. */
    std::atomic<bool> resetRequested { false };

    /**
        The arena the kernel's work buffers come from: the one of the scope it
        was built in (see makeKernel), else none (the shared pool).
    */
    const sampleMemory::ArenaReference& getWorkMemory() const noexcept { return workMemory; }

protected:
    std::unique_ptr<ParameterList> parameterList;

private:
    struct DestinationLinks;

    sampleMemory::ArenaReference workMemory;

    /** Per slot: the user value an unsmoothed change last set, and one bit per slot that waits to be applied. */
    std::unique_ptr<std::atomic<float>[]> pendingValues;
    std::vector<std::atomic<std::uint64_t>> pendingChanges;

    std::vector<std::unique_ptr<std::atomic<float>[]>> liveValues;
    std::unique_ptr<std::atomic<bool>[]> modulationFlags;
    std::vector<std::unique_ptr<DestinationLinks>> destinationLinks;
    /** Every destination-choice parameter with the links of its table. */
    std::vector<std::pair<const Parameter*, const DestinationLinks*>> destinationChoices;
    /** The smoothers of the smoothed parameters, in declaration order (they live as long as the list). */
    std::vector<RampedValue*> ramps;
    bool parameterListAttached = false;
};

/**
    Builds a kernel whose work buffers come from an arena of its own: preparing
    it touches only its own buffers, and when it is deleted their mappings go
    back to the system at once (see sampleMemory). Processors build their
    kernels so.
*/
template <typename Kernel, typename... Arguments>
std::unique_ptr<Kernel> makeKernel (Arguments&&... arguments)
{
    const sampleMemory::Scope ownMemory;
    return std::make_unique<Kernel> (std::forward<Arguments> (arguments)...);
}
} // namespace kestrun
