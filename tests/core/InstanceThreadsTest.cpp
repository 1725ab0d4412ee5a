// A host may build and delete an instance on a thread of its own while the plug-in's message
// thread runs timers and messages: nothing of the instance may reach it half-built or half-gone.

#include "core/DSPKernel.h"
#include "core/KestrunProcessor.h"
#include "core/PluginProcessor.h"
#include "presets/PresetManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace kestrun
{
namespace
{
/** How long building each host parameter of the slow processor takes, in milliseconds. */
std::atomic<int> buildDelayMilliseconds { 0 };

/** A linear conversion that takes its time, as everything does on a loaded machine or under a sanitizer. */
void slowFromNormalised (float minimum, float maximum, float* values, int count)
{
    if (const auto delay = buildDelayMilliseconds.load(); delay > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (delay));
    for (int i = 0; i < count; ++i)
        values[i] = minimum + values[i] * (maximum - minimum);
}

void slowToNormalised (float minimum, float maximum, float* values, int count)
{
    for (int i = 0; i < count; ++i)
        values[i] = (values[i] - minimum) / (maximum - minimum);
}

constexpr int slowParameterCount = 60;

class SlowParameterList final : public ParameterList
{
public:
    SlowParameterList() : ParameterList (slowParameterCount)
    {
        auto spec = makeRangeSpec (0.0f, 10.0f, Decimal, { ParameterFlags::Unsmoothed });
        spec.fromNormalised = slowFromNormalised;
        spec.toNormalised = slowToNormalised;
        for (int i = 0; i < slowParameterCount; ++i)
            addSpecParameter (i, "Slow" + std::to_string (i), spec, 2.5f, 0);
    }

    std::vector<int> getSpecialParameterIndices() const override { return {}; }
};

class SlowKernel final : public DSPKernel
{
public:
    SlowKernel() { setParameterList (std::make_unique<SlowParameterList>()); }
    void reset (std::uint64_t, std::uint64_t) override {}
    void parameterValueChanged (int, float) override {}
};

/** A processor of many host parameters, each slow to build (3 ms: the whole takes longer than the timers' periods). */
class SlowProcessor final : public PluginProcessor
{
public:
    SlowProcessor()
        : PluginProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true), std::make_unique<SlowKernel>(),
                           std::make_unique<PresetManager>())
    {
    }

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

protected:
    void renderAudio (juce::AudioBuffer<float>&, std::uint64_t, std::uint64_t) override {}
};

/** Runs work on a thread of its own, as a host's loader does, while this (the message) thread serves messages and timers. */
void onHostThread (const std::function<void()>& work)
{
    std::atomic<bool> done { false };
    std::thread host ([&]
    {
        work();
        done.store (true);
    });
    while (! done.load())
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    host.join();
}

struct Instance
{
    const char* name;
    int delayMilliseconds;
    std::function<std::unique_ptr<PluginProcessor>()> make;
};

void PrintTo (const Instance& instance, std::ostream* out)
{
    *out << instance.name;
}

class InstanceThreads : public ::testing::TestWithParam<Instance>
{
protected:
    ~InstanceThreads() override { buildDelayMilliseconds.store (0); }
};

TEST_P (InstanceThreads, ABuildAndADeleteOnAHostsThreadMeetNoTimerOrMessageHalfWay)
{
    buildDelayMilliseconds.store (GetParam().delayMilliseconds);
    for (int round = 0; round < 2; ++round)
    {
        std::unique_ptr<PluginProcessor> processor;
        onHostThread ([&] { processor = GetParam().make(); });
        ASSERT_NE (processor, nullptr);

        // Let the timers run on the finished instance for a while.
        const auto until = juce::Time::getMillisecondCounter() + 300;
        while (juce::Time::getMillisecondCounter() < until)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

        // Every host parameter has its place in the state, with its value.
        const auto state = processor->getParameterTree().copyState();
        ASSERT_EQ (state.getNumChildren(), static_cast<int> (processor->getParameterList().getDeclared().size()));
        for (const auto& param : state)
            EXPECT_TRUE (param.hasProperty ("value")) << param.getProperty ("id").toString();

        onHostThread ([&] { processor.reset(); });
    }
}

INSTANTIATE_TEST_SUITE_P (
    Instances, InstanceThreads,
    ::testing::Values (Instance { "SlowToBuild", 3, [] { return std::unique_ptr<PluginProcessor> (std::make_unique<SlowProcessor>()); } },
                       Instance { "Instrument", 0, [] { return std::unique_ptr<PluginProcessor> (std::make_unique<KestrunProcessor>()); } }),
    [] (const auto& row) { return std::string (row.param.name); });
} // namespace
} // namespace kestrun
