// A host may build and delete an instance on a thread of its own while the plug-in's message
// thread runs timers and messages: nothing of the instance may reach it half-built or half-gone.

#include "core/DSPKernel.h"
#include "core/KestrunParameterList.h"
#include "core/KestrunProcessor.h"
#include "core/MessageThreadHold.h"
#include "core/PluginProcessor.h"
#include "presets/DataFolders.h"
#include "presets/FavouritesWriter.h"
#include "presets/PresetManager.h"
#include "presets/PresetTestSupport.h"
#include "presets/SettingsFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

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
/** How long the slow processor's own destructor takes, in milliseconds. */
std::atomic<int> deleteDelayMilliseconds { 0 };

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

/**
    Where the message thread is held up inside a callback of the instance, for a
    delete to meet it there: it says it is inside, then takes its time.
*/
struct HeldCallback
{
    std::atomic<bool> armed { false };
    std::atomic<bool> inside { false };

    void enter()
    {
        if (! armed.exchange (false))
            return;
        inside.store (true);
        std::this_thread::sleep_for (std::chrono::milliseconds (150));
    }

    /** On the host's thread: waits until the message thread is inside. */
    void waitUntilInside() const
    {
        while (! inside.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
};

class SlowKernel final : public DSPKernel
{
public:
    SlowKernel() { setParameterList (std::make_unique<SlowParameterList>()); }
    void reset (std::uint64_t, std::uint64_t) override {}
    void parameterValueChanged (int, float) override {}
    // The processor's 16 ms tick.
    void releaseRetiredResources() override { tick.enter(); }

    HeldCallback tick;
};

/**
    A processor of many host parameters, each slow to build (3 ms: the whole takes longer than the
    timers' periods), and a constructor of its own that takes its time after the base's has ended.
*/
class SlowProcessor final : public PluginProcessor
{
public:
    SlowProcessor()
        : PluginProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true), std::make_unique<SlowKernel>(),
                           std::make_unique<PresetManager>())
    {
        if (const auto delay = buildDelayMilliseconds.load(); delay > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (20 * delay));
    }

    ~SlowProcessor() override
    {
        if (const auto delay = deleteDelayMilliseconds.load(); delay > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (delay));
    }

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    SlowKernel& getSlowKernel() { return static_cast<SlowKernel&> (getKernel()); }

protected:
    void renderAudio (juce::AudioBuffer<float>&, std::uint64_t, std::uint64_t) override {}
};

/** Serves this (the message) thread's messages and timers until done says so. */
void serveMessagesUntil (const std::function<bool()>& done)
{
    while (! done())
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

/** Runs work on a thread of its own, as a host's loader does, while this (the message) thread serves messages and timers. */
void onHostThread (const std::function<void()>& work)
{
    std::atomic<bool> done { false };
    std::thread host ([&]
    {
        work();
        done.store (true);
    });
    serveMessagesUntil ([&] { return done.load(); });
    host.join();
}

void serveMessagesFor (int milliseconds)
{
    const auto until = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);
    serveMessagesUntil ([until] { return juce::Time::getMillisecondCounter() >= until; });
}

/** Serves this (the message) thread's messages and timers until done says so, or a limit that only a hang reaches. */
bool serveMessagesUntilOrHang (const std::function<bool()>& done)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes (2);
    serveMessagesUntil ([&] { return done() || std::chrono::steady_clock::now() > limit; });
    return done();
}

float getUserValue (const juce::RangedAudioParameter& parameter)
{
    return parameter.convertFrom0to1 (parameter.getValue());
}

/** Opens the instance's editor as a host does, lets its timer tick a few times, and closes it again as a host does. */
void openAndCloseEditor (PluginProcessor& processor)
{
    auto* editor = processor.createEditorIfNeeded();
    ASSERT_NE (editor, nullptr);
    serveMessagesFor (40);
    processor.editorBeingDeleted (editor);
    delete editor;
}

/**
    A host's audio thread while it runs: blocks with notes and the XY pad's controllers, and host
    automation of every parameter in turn between them, until stopped.
*/
class HostAudioThread
{
public:
    explicit HostAudioThread (PluginProcessor& processorToPlay) : processor (processorToPlay)
    {
        processor.prepareToPlay (48000.0, 256);
        thread = std::thread ([this] { run(); });
    }

    ~HostAudioThread()
    {
        running.store (false);
        thread.join();
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        juce::Random random (11);
        const auto& parameters = static_cast<juce::AudioProcessor&> (processor).getParameters();
        for (int block = 0; running.load(); ++block)
        {
            // Every parameter now and then, the editor's own switches among them.
            for (int i = 0; i < 16; ++i)
                parameters[(block * 16 + i) % parameters.size()]->setValueNotifyingHost (random.nextFloat());
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + random.nextInt (48), juce::uint8 (100)), 0);
            midi.addEvent (juce::MidiMessage::noteOff (1, 36 + random.nextInt (48)), 128);
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 113 + block % 2, random.nextInt (128)), 64);
            processor.processBlock (buffer, midi);
        }
    }

    PluginProcessor& processor;
    std::atomic<bool> running { true };
    std::thread thread;
};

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
        serveMessagesFor (300);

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

//==============================================================================
/** The favourites line of the first factory preset the instance shows without a star, which it then stars. */
juce::String starFirstFactoryPreset (PluginProcessor& processor)
{
    auto& manager = processor.getPresetManager();
    for (auto* preset : manager.presets)
    {
        if (preset->kind != PresetKind::Factory || preset->favourite)
            continue;
        preset->setFavourite (true);
        manager.storeFavourites();
        return preset->directory->name + "/" + preset->name;
    }
    ADD_FAILURE() << "no factory preset to star";
    return {};
}

//==============================================================================
/** The patience of every hold made meanwhile: shorter, for rows whose message thread does not answer. */
class ScopedHoldPatience
{
public:
    explicit ScopedHoldPatience (int milliseconds) { MessageThreadHold::setPatience (milliseconds); }
    ~ScopedHoldPatience() { MessageThreadHold::setPatience (before); }

private:
    const int before = MessageThreadHold::getPatience();
};

/** One of the slow processor's delays, for as long as it exists. */
class ScopedDelay
{
public:
    ScopedDelay (std::atomic<int>& delayToSet, int milliseconds) : delay (delayToSet) { delay.store (milliseconds); }
    ~ScopedDelay() { delay.store (0); }

private:
    std::atomic<int>& delay;
};

/** What the holds of the process have done since this was made. */
class HoldsSince
{
public:
    std::uint64_t gained() const { return MessageThreadHold::getCounts().gained - start.gained; }
    std::uint64_t waitedInVain() const { return MessageThreadHold::getCounts().waitedInVain - start.waitedInVain; }
    std::uint64_t wentOnAtOnce() const { return MessageThreadHold::getCounts().wentOnAtOnce - start.wentOnAtOnce; }

private:
    const MessageThreadHold::Counts start = MessageThreadHold::getCounts();
};

/**
    A delete as the VST3 wrapper makes it on a host's thread, each step under a hold of its own: the
    component's disconnect, its three locked pointers (the processor's delete, with a hold of its
    own, inside the one that owns it) and the controller's delete. How many of the five held the
    message thread. beforeProcessor runs between the second step and the third.
*/
int deleteAsTheWrapperDoes (std::unique_ptr<PluginProcessor>& processor, const std::function<void()>& beforeProcessor = [] {})
{
    int held = 0;
    const auto step = [&held] (const std::function<void()>& work)
    {
        const MessageThreadHold hold;
        held += hold.isHeld() ? 1 : 0;
        work();
    };
    step ([] {});
    step ([] {});
    beforeProcessor();
    step ([&processor] { processor.reset(); });
    step ([] {});
    step ([] {});
    return held;
}

/**
    One way an instance's life can end while its timers, its messages or its
    favourites writer are still at work. run ends with the instance deleted;
    what it starred, if anything, must be in the settings file afterwards.
*/
struct Ending
{
    const char* name;
    /** The instrument, or the slow processor where the test holds the message thread up inside its tick. */
    bool instrument;
    std::function<juce::String (std::unique_ptr<PluginProcessor>& processor)> run;
};

void PrintTo (const Ending& ending, std::ostream* out)
{
    *out << ending.name;
}

class InstanceEndings : public ::testing::TestWithParam<Ending>
{
protected:
    // The stars go to a settings file of the test's own.
    testing::ScopedDataFolders folders;
};

TEST_P (InstanceEndings, NoTimerMessageOrWriterOfTheInstanceReachesItOnceItsDeleteHasBegun)
{
    // A few rounds: each one races the delete against what the instance still has under way.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        std::unique_ptr<PluginProcessor> processor;
        if (GetParam().instrument)
            processor = std::make_unique<KestrunProcessor>();
        else
            processor = std::make_unique<SlowProcessor>();
        serveMessagesFor (50);

        const auto starred = GetParam().run (processor);
        ASSERT_EQ (processor, nullptr);
        // Whatever the messages of the gone instance still bring arrives, and finds nobody.
        serveMessagesFor (50);

        FavouritesWriter::get().waitUntilIdle();
        if (starred.isNotEmpty())
        {
            EXPECT_TRUE (SettingsFile (getSettingsFile()).getValue ("favourites").contains (starred + "\n")) << starred;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (
    Endings, InstanceEndings,
    ::testing::Values (
        Ending { "ARestoreOnAHostsThreadThenItsDeleteAtOnce", true,
                 [] (std::unique_ptr<PluginProcessor>& processor)
                 {
                     // The restore hands the message thread a task that holds the instance.
                     processor->getParameters()[5]->setValueNotifyingHost (0.75f);
                     juce::MemoryBlock state;
                     processor->getStateInformation (state);
                     onHostThread ([&]
                     {
                         processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
                         processor.reset();
                     });
                     return juce::String();
                 } },
        Ending { "AnEditorOpenedAndClosedAgainAndAgainWhileAHostsAudioThreadAutomates", true,
                 [] (std::unique_ptr<PluginProcessor>& processor)
                 {
                     // No parameter callback reaches an editor that is not whole yet, or no longer.
                     {
                         const HostAudioThread audio (*processor);
                         for (int cycle = 0; cycle < 3; ++cycle)
                             openAndCloseEditor (*processor);
                     }
                     processor.reset();
                     return juce::String();
                 } },
        Ending { "AValueForTheHostAfterTheLastEditorClosed", true,
                 [] (std::unique_ptr<PluginProcessor>& processor)
                 {
                     // While an editor is open its timer runs the processor's tick; once the last one
                     // has closed, the processor's own timer takes it back.
                     openAndCloseEditor (*processor);
                     openAndCloseEditor (*processor);
                     auto* axis = processor->getHostParameter (ParameterIndex::XAxis);
                     processor->pendingHostValues[ParameterIndex::XAxis] = 0.25f;
                     EXPECT_TRUE (serveMessagesUntilOrHang ([axis] { return std::abs (getUserValue (*axis) - 0.25f) < 1.0e-3f; }))
                         << getUserValue (*axis);
                     processor.reset();
                     return juce::String();
                 } },
        Ending { "StatesSavedOnAHostsThreadWhileTheHostMovesTheMessageThread", true,
                 [] (std::unique_ptr<PluginProcessor>& processor)
                 {
                     // As the Linux wrapper does while a host attaches an editor: the message thread's
                     // role goes to the host's own thread (and here back to this one).
                     std::atomic<int> saves { 0 };
                     std::atomic<bool> saving { true };
                     std::thread host ([&]
                     {
                         juce::MemoryBlock state;
                         while (saving.load())
                         {
                             processor->getStateInformation (state);
                             saves.fetch_add (1);
                         }
                     });
                     auto* messages = juce::MessageManager::getInstance();
                     while (saves.load() < 20)
                     {
                         std::thread ([messages] { messages->setCurrentThreadAsMessageThread(); }).join();
                         messages->setCurrentThreadAsMessageThread();
                     }
                     saving.store (false);
                     host.join();
                     processor.reset();
                     return juce::String();
                 } },
        Ending { "AStarThenItsDeleteAtOnceOnTheMessageThread", true,
                 [] (std::unique_ptr<PluginProcessor>& processor)
                 {
                     const auto line = starFirstFactoryPreset (*processor);
                     processor.reset();
                     return line;
                 } },
        Ending { "AStarThenItsDeleteAtOnceOnAHostsThread", true,
                 [] (std::unique_ptr<PluginProcessor>& processor)
                 {
                     const auto line = starFirstFactoryPreset (*processor);
                     onHostThread ([&] { processor.reset(); });
                     return line;
                 } },
        Ending { "ATickUnderWayWhenAHostsThreadDeletes", false,
                 [] (std::unique_ptr<PluginProcessor>& processor)
                 {
                     auto& tick = static_cast<SlowProcessor&> (*processor).getSlowKernel().tick;
                     tick.armed.store (true);
                     onHostThread ([&]
                     {
                         tick.waitUntilInside();
                         processor.reset();
                     });
                     return juce::String();
                 } },
        Ending { "TheParameterStatesTimerUnderWayWhenAHostsThreadDeletes", false,
                 [] (std::unique_ptr<PluginProcessor>& processor)
                 {
                     // The parameter state writes a host's change into its tree on its own timer.
                     struct TreeWrite final : juce::ValueTree::Listener
                     {
                         void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { held.enter(); }
                         HeldCallback held;
                     };
                     TreeWrite write;
                     processor->getParameterTree().state.addListener (&write);
                     write.held.armed.store (true);
                     onHostThread ([&]
                     {
                         processor->getParameterTree().getParameter ("Slow3")->setValueNotifyingHost (0.75f);
                         write.held.waitUntilInside();
                         processor.reset();
                     });
                     return juce::String();
                 } },
        Ending { "AHandedOverTaskUnderWayWhenAHostsThreadDeletes", false,
                 [] (std::unique_ptr<PluginProcessor>& processor)
                 {
                     // As a restore on a host's thread hands the message thread its part.
                     HeldCallback task;
                     task.armed.store (true);
                     auto* instance = processor.get();
                     onHostThread ([&]
                     {
                         instance->getPresetManager().runOnMessageThread ([&task, instance]
                         {
                             task.enter();
                             EXPECT_GE (instance->getParameterValue (0), 0.0f);
                         });
                         task.waitUntilInside();
                         processor.reset();
                     });
                     return juce::String();
                 } },
        Ending { "ATaskOnTheMessageThreadOutlastingThePatienceWhenAHostsThreadDeletes", false,
                 [] (std::unique_ptr<PluginProcessor>& processor)
                 {
                     // The message thread does not answer: it runs a task of the instance (as a
                     // restore's part, under the state lock) until the delete's hold has waited in
                     // vain, and only then uses the instance again. The delete goes on without the
                     // hold, but takes nothing of the instance apart before that task has ended.
                     const ScopedHoldPatience patience (500);
                     const HoldsSince holds;
                     auto* instance = processor.get();
                     auto* const service = &instance->getPresetManager();
                     std::atomic<bool> inside { false };
                     std::thread host ([&]
                     {
                         while (! inside.load())
                             std::this_thread::sleep_for (std::chrono::milliseconds (1));
                         processor.reset();
                     });
                     bool foundService = false;
                     service->runOnMessageThread ([&]
                     {
                         inside.store (true);
                         while (holds.waitedInVain() == 0)
                             std::this_thread::sleep_for (std::chrono::milliseconds (1));
                         foundService = &instance->getPresetManager() == service;
                     });
                     host.join();
                     EXPECT_TRUE (foundService);
                     EXPECT_EQ (holds.waitedInVain(), 1u);
                     return juce::String();
                 } },
        Ending { "AHostsThreadThatTheMessageThreadWaitsForDeletesAsTheWrapperDoes", false,
                 [] (std::unique_ptr<PluginProcessor>& processor)
                 {
                     // The message thread serves nothing until the whole delete is done: its first
                     // hold waits in vain, the others of that thread go on at once, until the
                     // message thread has answered again.
                     const ScopedHoldPatience patience (1000);
                     const HoldsSince holds;
                     std::atomic<bool> deleted { false };
                     std::atomic<bool> answered { false };
                     std::atomic<bool> done { false };
                     int heldInDelete = -1;
                     bool heldOnceAnswered = false;
                     std::thread host ([&]
                     {
                         heldInDelete = deleteAsTheWrapperDoes (processor);
                         deleted.store (true);
                         while (! answered.load())
                             std::this_thread::sleep_for (std::chrono::milliseconds (1));
                         const MessageThreadHold again (MessageThreadHold::defaultPatienceMilliseconds);
                         heldOnceAnswered = again.isHeld();
                         done.store (true);
                     });
                     while (! deleted.load())
                         std::this_thread::sleep_for (std::chrono::milliseconds (1));
                     juce::MessageManager::callAsync ([&answered] { answered.store (true); });
                     serveMessagesUntil ([&done] { return done.load(); });
                     host.join();

                     EXPECT_EQ (heldInDelete, 0);
                     EXPECT_EQ (holds.waitedInVain(), 1u);
                     // Four steps and the processor's own hold inside the third.
                     EXPECT_EQ (holds.wentOnAtOnce(), 5u);
                     EXPECT_TRUE (heldOnceAnswered);
                     EXPECT_EQ (holds.gained(), 1u);
                     return juce::String();
                 } },
        Ending { "TheModulesLastTwoInstancesDeletedOnTwoHostsThreadsAtOnce", true,
                 [] (std::unique_ptr<PluginProcessor>& processor)
                 {
                     // The bundle in a host process of its own, which closes a project on worker
                     // threads: the thread that lets go of the module's last component ends the
                     // framework and its message thread while the other may still be deleting. No
                     // sanitizer report (it ends the host with an error), and no delete waits for a
                     // message thread that is gone (the plug-in says so when one waits in vain).
                     processor.reset();
                     juce::ChildProcess host;
                     EXPECT_TRUE (host.start (juce::StringArray { KESTRUN_MODULE_DELETES_HOST, KESTRUN_VST3_BUNDLE, "5" }));
                     const auto said = host.readAllProcessOutput();
                     EXPECT_EQ (host.getExitCode(), 0u) << said;
                     EXPECT_TRUE (said.contains ("round 4\ndone\n")) << said;
                     for (const auto* fault : { "did not answer", "JUCE Assertion failure", "Leaked objects detected" })
                         EXPECT_FALSE (said.contains (fault)) << said;
                     return juce::String();
                 } },
        Ending { "FourHostsThreadsDeleteAtOnceEachDeleteTakingItsTime", false,
                 [] (std::unique_ptr<PluginProcessor>& processor)
                 {
                     // The message thread grants the holds one after the other, each processor's
                     // delete holding it for more than a third of the patience: a hold waits for
                     // its turn, then for the message thread. The patience is the product's own,
                     // which a loaded machine's message thread stays well within.
                     std::vector<std::unique_ptr<PluginProcessor>> processors;
                     processors.push_back (std::move (processor));
                     while (processors.size() < 4)
                         processors.push_back (std::make_unique<SlowProcessor>());
                     const ScopedDelay slowDelete (deleteDelayMilliseconds, MessageThreadHold::getPatience() * 9 / 25);
                     const HoldsSince holds;
                     std::atomic<int> ready { 0 };
                     std::atomic<int> held { 0 };
                     std::atomic<int> done { 0 };
                     std::vector<std::thread> hosts;
                     for (auto& each : processors)
                         hosts.emplace_back ([&each, &ready, &held, &done]
                         {
                             // The four processors' deletes ask for the message thread together.
                             held += deleteAsTheWrapperDoes (each, [&ready]
                             {
                                 ++ready;
                                 while (ready.load() < 4)
                                     std::this_thread::sleep_for (std::chrono::milliseconds (1));
                             });
                             ++done;
                         });
                     serveMessagesUntil ([&done] { return done.load() == 4; });
                     for (auto& host : hosts)
                         host.join();

                     EXPECT_EQ (held.load(), 20);
                     // The processors' own holds lie inside held ones: they need none of their own.
                     EXPECT_EQ (holds.gained(), 20u);
                     EXPECT_EQ (holds.waitedInVain(), 0u);
                     EXPECT_EQ (holds.wentOnAtOnce(), 0u);
                     for (const auto& each : processors)
                         EXPECT_EQ (each, nullptr);
                     return juce::String();
                 } }),
    [] (const auto& row) { return std::string (row.param.name); });

TEST (InstanceDelete, HoldsOneAfterAnotherLeaveTheMessageThreadNothingOfTheirsToTouch)
{
    // A host's thread deleting many objects holds the message thread for each, briefly: the message
    // thread wakes each hold through the hold's own lock and must be done with that lock before it
    // goes (under ThreadSanitizer, a race between the message thread waking a lock and the lock's
    // end; with the sanitizers' stack checks, a use of a hold's memory after its scope).
    constexpr int holds = 300;
    int held = 0;
    std::atomic<bool> done { false };
    std::thread host ([&held, &done]
    {
        for (int i = 0; i < holds; ++i)
        {
            const MessageThreadHold hold;
            held += hold.isHeld() ? 1 : 0;
        }
        done.store (true);
    });
    // Served without a pause, the message thread answers a hold as soon as it is asked for, often
    // before the holding thread has begun to wait: the case where the two part soonest.
    while (! done.load())
        juce::dispatchNextMessageOnSystemQueue (true);
    host.join();
    // What the holds left for the message thread to do ends with them.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
    EXPECT_EQ (held, holds);
}

TEST (InstanceDelete, EndsWhenTheMessageThreadWaitsForTheThreadThatDeletes)
{
    // A host may delete on a thread that its message thread waits for, serving nothing meanwhile:
    // the delete gives up on holding the message thread and goes on.
    auto processor = std::make_unique<SlowProcessor>();
    serveMessagesFor (50);
    std::thread host ([&] { processor.reset(); });
    host.join();
    EXPECT_EQ (processor, nullptr);
    serveMessagesFor (50);
}
} // namespace
} // namespace kestrun
