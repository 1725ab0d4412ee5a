#pragma once

#include "core/DSPKernel.h"
#include "core/KestrunParameterList.h"
#include "presets/FavouritesWriter.h"
#include "presets/PresetManager.h"
#include "presets/XmlReader.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrun::testing
{
/** The permission bits of the file a path leads to (through its links); 0 when there is none. */
inline mode_t modeOf (const juce::File& file)
{
    struct stat status {};
    return ::stat (file.getFullPathName().toRawUTF8(), &status) == 0 ? status.st_mode & 07777 : 0;
}

/** Whether the path itself is a symbolic link. */
inline bool isLink (const juce::File& file)
{
    struct stat status {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &status) == 0 && S_ISLNK (status.st_mode);
}

/** Sets or clears a file's immutable flag (which only a privileged process on a file system that has it can); false when it could not. */
inline bool setImmutable (const juce::File& file, bool immutable)
{
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool done = descriptor >= 0 && ::ioctl (descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl (descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    if (descriptor >= 0)
        ::close (descriptor);
    return done;
}

/**
    A private shared and user data tree for one test: the instrument's folder
    functions are pointed at a fresh temporary folder and back again, so no
    test touches the real home folders.
*/
class ScopedDataFolders
{
public:
    ScopedDataFolders()
        : root (juce::File::createTempFile ("kestrun-presets-test")),
          oldShared (juce::SystemStats::getEnvironmentVariable ("KESTRUN_DATA_DIR", {})),
          oldUser (juce::SystemStats::getEnvironmentVariable ("KESTRUN_USER_DIR", {}))
    {
        root.createDirectory();
        ::setenv ("KESTRUN_DATA_DIR", shared().getFullPathName().toRawUTF8(), 1);
        ::setenv ("KESTRUN_USER_DIR", user().getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedDataFolders()
    {
        restore ("KESTRUN_DATA_DIR", oldShared);
        restore ("KESTRUN_USER_DIR", oldUser);
        root.deleteRecursively();
    }

    ScopedDataFolders (const ScopedDataFolders&) = delete;
    ScopedDataFolders& operator= (const ScopedDataFolders&) = delete;

    juce::File shared() const { return root.getChildFile ("shared"); }
    juce::File user() const { return root.getChildFile ("user"); }
    /** The product folder of the user tree (where older versions kept presets). */
    juce::File userRoot() const { return user().getChildFile ("TARVEN/TARVEN Kestrun"); }
    juce::File userPresets() const { return userRoot().getChildFile ("Presets"); }
    juce::File userWavetables() const { return userRoot().getChildFile ("Wavetables"); }
    juce::File factoryWavetables() const { return shared().getChildFile ("TARVEN/TARVEN Kestrun/Wavetables"); }

    const juce::File root;

private:
    static void restore (const char* name, const juce::String& value)
    {
        if (value.isEmpty())
            ::unsetenv (name);
        else
            ::setenv (name, value.toRawUTF8(), 1);
    }

    const juce::String oldShared, oldUser;
};

/** Sample i of frame f of the test tables: distinct per frame (of the first 32) and per table (seed), within +-4. */
inline float tableSample (int seed, int frame, int i)
{
    return static_cast<float> (seed) * 0.01f + static_cast<float> (frame % 32) * 0.1f + static_cast<float> (i % 2048) / 4096.0f - 0.5f;
}

/** Writes a 32-bit float WAV with the test pattern (every channel alike). */
inline void writeWav (const juce::File& file, int sampleCount, int channels = 1, int seed = 0)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::AudioBuffer<float> buffer (channels, std::max (sampleCount, 1));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < sampleCount; ++i)
            buffer.setSample (c, i, tableSample (seed, i / 2048, i));

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat format;
    const std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 48000.0, static_cast<unsigned int> (channels), 32, {}, 0));
    if (writer == nullptr)
        return;
    stream.release();
    if (sampleCount > 0)
        writer->writeFromAudioSampleBuffer (buffer, 0, sampleCount);
}

/** A ZIP archive of (entry name, content) pairs, in this order; names ending in "/" are folders. */
inline juce::MemoryBlock buildZip (const std::vector<std::pair<juce::String, juce::String>>& entries)
{
    juce::ZipFile::Builder builder;
    for (const auto& [name, content] : entries)
        builder.addEntry (new juce::MemoryInputStream (content.toRawUTF8(), content.getNumBytesAsUTF8(), true), 9, name, juce::Time (2024, 0, 1, 0, 0));
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

/** A document's root as the instrument reads it (null when refused). */
inline std::unique_ptr<juce::XmlElement> parseDocument (const juce::String& text)
{
    return readXmlDocument (text.toRawUTF8(), text.getNumBytesAsUTF8()).root;
}

/** A preset document with these categories and (key, element, text) values. */
inline juce::String presetText (const std::vector<juce::String>& categories,
                                const std::vector<std::tuple<juce::String, juce::String, juce::String>>& values = {})
{
    juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>");
    if (! categories.empty())
    {
        text << "<key>Categories</key><array>";
        for (const auto& c : categories)
            text << "<string>" << c << "</string>";
        text << "</array>";
    }
    for (const auto& [key, element, value] : values)
        text << "<key>" << key << "</key><" << element << ">" << value << "</" << element << ">";
    return text + "</dict></plist>\n";
}

/**
    A parameter tree like the processor's: "Parameters" with one PARAM per host parameter at its
    default, by identifier. A default declared outside the range starts at the nearest end, as
    the host parameter holds it.
*/
inline juce::ValueTree defaultStateFor (const ParameterList& list)
{
    std::vector<const Parameter*> sorted (list.getDeclared().begin(), list.getDeclared().end());
    std::sort (sorted.begin(), sorted.end(), [] (const Parameter* a, const Parameter* b) { return juce::String (a->id).compare (juce::String (b->id)) < 0; });
    juce::ValueTree state ("Parameters");
    for (const auto* p : sorted)
        state.appendChild (juce::ValueTree ("PARAM", { { "id", juce::String (p->id) }, { "value", std::clamp (p->defaultValue, p->minimum, p->maximum) } }),
                           nullptr);
    return state;
}

/** The user value of a parameter in a tree (NaN when absent). */
inline double valueIn (const juce::ValueTree& state, const juce::String& id)
{
    const auto param = state.getChildWithProperty ("id", id);
    return param.isValid() ? static_cast<double> (param.getProperty ("value")) : std::nan ("");
}

/** A kernel that only carries the instrument's parameter list. */
class ListOnlyKernel final : public DSPKernel
{
public:
    ListOnlyKernel() { setParameterList (std::make_unique<KestrunParameterList>()); }
    void reset (std::uint64_t, std::uint64_t) override {}
    void parameterValueChanged (int, float) override {}
};

/** The processor's side of the preset service, kept in memory. */
class FakeDelegate final : public PresetManagerDelegate
{
public:
    explicit FakeDelegate (ParameterList& listToUse) : list (listToUse), defaultState (defaultStateFor (list)), current (defaultState.createCopy()) {}

    void applyPresetState (juce::ValueTree state) override
    {
        current = state;
        ++applied;
    }
    FavouritesStore getFavouritesStore() override
    {
        // Stored on the favourites writer's thread, while the test waits in finishFavouriteWrites.
        // Named by its memory: the writer stores the changes for one name together.
        return { "memory " + juce::String::toHexString (reinterpret_cast<juce::pointer_sized_int> (memory.get())),
                 [memory = memory] (const std::vector<FavouritesChange>& changes, int)
                 {
                     FavouritesOutcome outcome;
                     outcome.read = true;
                     if (memory->refuse)
                         outcome.result = juce::Result::fail ("the store is busy");
                     else
                     {
                         for (const auto& change : changes)
                             memory->favourites = change.appliedTo (memory->favourites);
                         ++memory->saves;
                     }
                     outcome.text = memory->favourites;
                     return outcome;
                 } };
    }
    void loadFavourites() override
    {
        if (manager != nullptr && favourites.isNotEmpty())
            manager->applyFavourites (favourites);
    }
    ParameterList& getParameterList() override { return list; }
    juce::ValueTree copyCurrentState() override { return current.createCopy(); }

    void set (const juce::String& id, double value) { current.getChildWithProperty ("id", id).setProperty ("value", value, nullptr); }

    /** What the store holds; the writer may still store into it after the delegate is gone. */
    struct Memory
    {
        juce::String favourites;
        /** How many writes stored changes. */
        int saves = 0;
        /** Every write is refused while set. */
        std::atomic<bool> refuse { false };
    };

    ParameterList& list;
    juce::ValueTree defaultState, current;
    const std::shared_ptr<Memory> memory = std::make_shared<Memory>();
    juce::String& favourites = memory->favourites;
    int& saves = memory->saves;
    PresetManager* manager = nullptr;
    int applied = 0;
};

/** A preset manager over an archive built by the test, with an in-memory processor side. */
class LibraryFixture : public ::testing::Test
{
protected:
    void start (const std::vector<std::pair<juce::String, juce::String>>& entries, const juce::String& defaultName = {})
    {
        archive = buildZip (entries);
        manager = std::make_unique<PresetManager> ("ksprs", EmbeddedData { archive.getData(), archive.getSize() }, defaultName, nullptr);
        delegate.manager = manager.get();
        manager->initialise (delegate, kernel, delegate.defaultState);
    }

    Preset* find (const juce::String& name, const juce::String& directory = {})
    {
        for (auto* p : manager->presets)
            if (p->name == name && (directory.isEmpty() || p->directory->name == directory))
                return p;
        return nullptr;
    }

    std::vector<juce::String> directoryNames() const
    {
        std::vector<juce::String> names;
        for (const auto* d : manager->directories)
            names.push_back (d->name);
        return names;
    }

    ScopedDataFolders folders;
    ListOnlyKernel kernel;
    FakeDelegate delegate { kernel.getParameterList() };
    juce::MemoryBlock archive;
    std::unique_ptr<PresetManager> manager;
};

/** The names of presets, in order. */
inline std::vector<juce::String> namesOf (const std::vector<Preset*>& presets)
{
    std::vector<juce::String> names;
    for (const auto* p : presets)
        names.push_back (p->name);
    return names;
}

/** The lock of a folder, held by the test itself as another program holds it, until released. */
class HeldLock
{
public:
    explicit HeldLock (const juce::File& folder)
        : descriptor (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        EXPECT_EQ (descriptor >= 0 ? ::flock (descriptor, LOCK_EX | LOCK_NB) : -1, 0) << folder.getFullPathName();
    }

    ~HeldLock() { release(); }

    HeldLock (const HeldLock&) = delete;
    HeldLock& operator= (const HeldLock&) = delete;

    void release()
    {
        if (descriptor >= 0)
            ::close (descriptor);
        descriptor = -1;
    }

private:
    int descriptor;
};

/**
    Sets how long the process's favourites writer waits for the lock, from the next write on,
    and its own patience back when it goes.
*/
class WriterPatience
{
public:
    explicit WriterPatience (std::chrono::milliseconds patience) { set (patience); }
    ~WriterPatience()
    {
        FavouritesWriter::get().waitUntilIdle();
        FavouritesWriter::get().setLockPatience (FavouritesWriter::lockPatienceMilliseconds);
    }

    WriterPatience (const WriterPatience&) = delete;
    WriterPatience& operator= (const WriterPatience&) = delete;

    static void set (std::chrono::milliseconds patience) { FavouritesWriter::get().setLockPatience (static_cast<int> (patience.count())); }
};

/** Longer than anything a test may take: a write waits for the lock as long as the test holds it. */
inline constexpr auto untilTheLockGoes = std::chrono::minutes (30);
} // namespace kestrun::testing
