// Each instance's engine keeps its work buffers in memory of its own: preparing one
// touches no buffer of another (which a host may be building on another thread at that
// moment), and deleting one gives its memory back in a few calls, not one per buffer.
// The page checks need buffers from the mappings: this binary's ThreadSanitizer build
// (or a release build) has them; under AddressSanitizer they come from the heap.

#include "MemoryCalls.h"

#include "core/DSPKernel.h"
#include "core/KestrunParameterList.h"
#include "core/KestrunProcessor.h"
#include "core/PluginProcessor.h"
#include "dsp/SampleMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace kestrun
{
namespace
{
/** How many of the pages that the first samples of a buffer lie on are resident, and how many pages they are. */
std::pair<std::size_t, std::size_t> residentPages (const float* buffer, std::uint64_t samples)
{
    const auto page = static_cast<std::uintptr_t> (::sysconf (_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t> (buffer) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t> (buffer + samples);
    std::vector<unsigned char> pages ((end - first + page - 1) / page);
    if (::mincore (reinterpret_cast<void*> (first), end - first, pages.data()) != 0)
        return { 0, 0 };
    const auto resident = std::count_if (pages.begin(), pages.end(), [] (unsigned char r) { return (r & 1) != 0; });
    return { static_cast<std::size_t> (resident), pages.size() };
}

/** Whether this system lets the process commit its own pages through process_madvise() (else each range takes a call). */
bool adviceInBatchesTaken()
{
    const auto page = static_cast<std::size_t> (::sysconf (_SC_PAGESIZE));
    void* probe = ::mmap (nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const int pidfd = static_cast<int> (::syscall (SYS_pidfd_open, ::getpid(), 0));
    iovec range { probe, page };
    const bool taken = probe != MAP_FAILED && pidfd >= 0 && ::process_madvise (pidfd, &range, 1, MADV_POPULATE_WRITE, 0) == static_cast<ssize_t> (page);
    if (pidfd >= 0)
        ::close (pidfd);
    if (probe != MAP_FAILED)
        ::munmap (probe, page);
    return taken;
}

/**
    An engine of a few work buffers: made and left alone (what is resident of them, preparing
    made so), or each written whole as soon as it is made, as the engine's constructors write
    some of theirs, and then all of them again and again until another instance has been
    prepared twice meanwhile. That count is read without ordering anything, so that a
    preparation touching these buffers is seen as the race it is.
*/
class BufferKernel final : public DSPKernel
{
public:
    explicit BufferKernel (const std::atomic<int>* otherPreparations)
    {
        setParameterList (std::make_unique<KestrunParameterList>());
        buffers.reserve (24);
        for (int b = 0; b < 24; ++b)
        {
            auto& buffer = buffers.emplace_back();
            if (otherPreparations != nullptr)
                std::fill (buffer.data(), buffer.data() + maxBlockSamples, 0.25f);
        }
        if (otherPreparations == nullptr)
            return;
        const auto until = otherPreparations->load (std::memory_order_relaxed) + 2;
        for (float value = 0.5f; otherPreparations->load (std::memory_order_relaxed) < until; value += 0.25f)
            for (auto& buffer : buffers)
                std::fill (buffer.data(), buffer.data() + maxBlockSamples, value);
    }

    void reset (std::uint64_t, std::uint64_t) override {}
    void parameterValueChanged (int, float) override {}

    /** Each preparation adds a buffer, as an engine sizing itself for its channels does. */
    void prepare() override { addedInPreparing.emplace_back(); }

    std::vector<SampleBuffer> buffers;
    std::deque<SampleBuffer> addedInPreparing; // a buffer added never moves
};

class BufferProcessor final : public PluginProcessor
{
public:
    explicit BufferProcessor (const std::atomic<int>* otherPreparations = nullptr)
        : PluginProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true), makeKernel<BufferKernel> (otherPreparations),
                           std::make_unique<PresetManager>())
    {
    }

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    BufferKernel& engine() { return static_cast<BufferKernel&> (getKernel()); }

protected:
    void renderAudio (juce::AudioBuffer<float>&, std::uint64_t, std::uint64_t) override {}
};
} // namespace

TEST (InstanceMemory, PreparingAnInstanceMakesItsOwnBuffersResidentAndNoOneElses)
{
    if (! sampleMemory::isPaged())
        GTEST_SKIP() << "buffers come from the heap in this build";

    BufferProcessor prepared, another;
    const SampleBuffer shared; // of the process's pool, no instance's
    for (const int blockSize : { 64, 512, 4096 })
    {
        SCOPED_TRACE (blockSize);
        prepared.prepareToPlay (48000.0, blockSize);
        // Those made with the engine, and those its preparation added, this time and before.
        const auto& engine = prepared.engine();
        ASSERT_FALSE (engine.addedInPreparing.empty());
        std::vector<std::pair<const float*, const char*>> own;
        for (const auto& buffer : engine.buffers)
            own.emplace_back (buffer.data(), "made with the engine");
        for (const auto& buffer : engine.addedInPreparing)
            own.emplace_back (buffer.data(), "added in preparing");
        for (const auto& [buffer, made] : own)
        {
            const auto [resident, pages] = residentPages (buffer, static_cast<std::uint64_t> (blockSize));
            EXPECT_EQ (resident, pages) << made;
        }
        for (const float* buffer : std::array<const float*, 3> { another.engine().buffers.front().data(), another.engine().buffers.back().data(), shared.data() })
            EXPECT_EQ (residentPages (buffer, maxBlockSamples).first, 0u);
    }
}

TEST (InstanceMemory, AReleasedBufferComesBackZero)
{
    // An instance's released buffers keep their pages until its arena hands them out again,
    // once its fresh slots are gone; the shared pool gives them back at once and hands them
    // out again first. Either way a buffer must read as zero when it comes back.
    for (const bool ownArena : { true, false })
    {
        SCOPED_TRACE (ownArena ? "an instance's arena" : "the shared pool");
        std::optional<sampleMemory::Scope> ownMemory;
        if (ownArena)
            ownMemory.emplace();
        std::set<const float*> released;
        {
            std::vector<SampleBuffer> written (300);
            for (auto& buffer : written)
            {
                std::fill (buffer.data(), buffer.data() + maxBlockSamples, 1.5f);
                released.insert (buffer.data());
            }
        }
        // The heap gives no promise of the addresses it hands out.
        const std::size_t most = sampleMemory::isPaged() ? 100000 : 300;
        std::vector<SampleBuffer> buffers;
        std::size_t freshWhileReleasedWaited = 0;
        while (! released.empty() && buffers.size() < most)
        {
            const auto& buffer = buffers.emplace_back();
            if (released.erase (buffer.data()) == 1)
            {
                ASSERT_TRUE (std::all_of (buffer.data(), buffer.data() + maxBlockSamples, [] (float x) { return x == 0.0f; }));
            }
            else
                ++freshWhileReleasedWaited;
        }
        if (sampleMemory::isPaged())
        {
            EXPECT_TRUE (released.empty()) << released.size() << " released buffers never came back";
            // The pool's released buffers cost nothing to hand out again; every fresh slot it
            // hands out instead is address space a process never gets back.
            if (! ownArena)
            {
                EXPECT_EQ (freshWhileReleasedWaited, 0u) << "fresh slots handed out before the released buffers";
            }
        }
    }
}

namespace
{
std::size_t bytesOf (const std::vector<test::MemoryCalls::Call>& calls, const std::string& what)
{
    std::size_t bytes = 0;
    for (const auto& call : calls)
        if (call.what == what)
            bytes += call.bytes;
    return bytes;
}
} // namespace

TEST (InstanceMemory, AnArenaUnmapsEveryByteItMappedWhenItsLastBufferGoes)
{
    if (! sampleMemory::isPaged())
        GTEST_SKIP() << "buffers come from the heap in this build";

    // A buffer (one mapping), and as many as it takes to map again and again beyond the
    // largest arena so far (mappings the system may or may not place end to end).
    for (const std::size_t mappingsWanted : { std::size_t { 1 }, std::size_t { 3 } })
    {
        SCOPED_TRACE (mappingsWanted);
        std::vector<float*> buffers;
        buffers.reserve (200000);
        std::size_t mapped = 0;
        {
            const test::MemoryCalls::Recording recording;
            const sampleMemory::Scope ownMemory;
            while (recording.count() < mappingsWanted && buffers.size() < buffers.capacity())
                buffers.push_back (sampleMemory::allocate());
            const auto calls = recording.calls();
            ASSERT_EQ (static_cast<std::size_t> (std::count_if (calls.begin(), calls.end(), [] (const auto& call) { return call.what == "mmap"; })), mappingsWanted) << test::describe (calls);
            mapped = bytesOf (calls, "mmap");
        }
        // The arena outlives its scope while its buffers live; with the last one it goes.
        const test::MemoryCalls::Recording recording;
        for (auto* buffer : buffers)
            sampleMemory::release (buffer);
        const auto calls = recording.calls();
        EXPECT_EQ (bytesOf (calls, "munmap"), mapped) << test::describe (calls);
        EXPECT_LE (calls.size(), mappingsWanted) << test::describe (calls);
    }
}

TEST (InstanceMemory, BuildingPreparingAndDeletingAnInstanceEachMapOrAdviseOnMemoryInAFewCalls)
{
    // Each call that gives pages back stops every processor running a thread of the process
    // until it has dropped its address translations: one per buffer, thousands, held a host's
    // thread for seconds on a busy machine. Preparing commits the pages the blocks reach, a
    // thousand ranges a call where the system takes them so.
    constexpr std::size_t few = 16;
    std::unique_ptr<PluginProcessor> instance;
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    struct Phase
    {
        const char* name;
        std::function<void()> run;
        bool counted;
    };
    const std::vector<Phase> phases {
        { "build", [&] { instance = std::make_unique<KestrunProcessor>(); }, true },
        { "prepare", [&] { instance->prepareToPlay (48000.0, 512); }, adviceInBatchesTaken() },
        { "delete", [&] { instance.reset(); }, true },
    };
    // The first instance of the process, and one after it.
    for (int round = 0; round < 2; ++round)
    {
        std::size_t mapped = 0; // by building and preparing the instance
        for (const auto& phase : phases)
        {
            SCOPED_TRACE (std::string (phase.name) + " in round " + std::to_string (round));
            test::MemoryCalls::Recording recording;
            phase.run();
            const auto count = recording.count();
            const auto calls = recording.calls();
            if (phase.counted)
            {
                EXPECT_LE (count, few) << test::describe (calls);
            }
            if (sampleMemory::isPaged() && phase.name == std::string ("delete"))
            {
                // All of it: what stays mapped is address space the host never gets back.
                EXPECT_EQ (bytesOf (calls, "munmap"), mapped) << test::describe (calls);
            }
            mapped += bytesOf (calls, "mmap");
            if (instance != nullptr && phase.name == std::string ("prepare"))
            {
                // Its buffers written before it goes.
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, static_cast<juce::uint8> (100)), 0);
                for (int block = 0; block < 20; ++block)
                {
                    instance->processBlock (audio, midi);
                    midi.clear();
                }
            }
        }
    }
}

TEST (InstanceMemory, OneInstancePreparesWhileAHostsThreadBuildsAnother)
{
    // Under ThreadSanitizer: preparing one instance touches nothing that another's construction
    // writes at the same moment (a host loading a project on several threads). Small instances
    // that write their buffers while this one is prepared, then the instrument itself.
    std::unique_ptr<PluginProcessor> prepared = std::make_unique<KestrunProcessor>();
    constexpr int rounds = 9;
    for (int round = 0; round < rounds; ++round)
    {
        std::unique_ptr<PluginProcessor> another;
        std::atomic<bool> built { false };
        std::atomic<int> preparations { 0 };
        std::thread host ([&]
        {
            if (round + 1 < rounds)
                another = std::make_unique<BufferProcessor> (&preparations);
            else
                another = std::make_unique<KestrunProcessor>();
            built.store (true);
        });
        for (int blockSize = 32; ! built.load(); blockSize = blockSize % 4096 + 32)
        {
            prepared->prepareToPlay (48000.0, blockSize);
            preparations.fetch_add (1, std::memory_order_relaxed);
            juce::dispatchNextMessageOnSystemQueue (true);
        }
        host.join();
        ASSERT_NE (another, nullptr);
        another->prepareToPlay (48000.0, 512);
    }
}
} // namespace kestrun
