/*
 * Tests the preset manager's wavetable library. It covers scanning factory and user WAV folders
 * into the kernel's catalogue, ordering that catalogue, and loading an entry into an oscillator
 * slot. It also covers finding tables again by reference from requests, plug-in states and
 * presets, and refusing malformed WAV files both at the scan and at load. The fixture writes files
 * into scoped data folders before calling start, which builds the manager and runs the scan, so
 * anything written after start is only seen at load. Helper functions assemble RIFF WAVE bytes
 * chunk by chunk, so headers can claim sizes, formats and layouts that the data does not match.
 * The last two tests call the decoder and the reference splitter directly, with no manager.
 */
#include "PresetTestSupport.h"

#include "engine/KestrunDSPKernel.h"
#include "presets/KestrunPresetManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace kestrun
{
namespace
{
using namespace testing;

/** The product's preset manager over factory and user wavetable folders written by the test. */
class WavetableLibrary : public ::testing::Test
{
protected:
    // Builds the embedded preset archive from the given zip entries, whose default is only an
    // empty "Presets/" folder, then creates and initialises a fresh manager. Tables must already
    // be on disk here, because this is when the catalogue is filled.
    void start (const std::vector<std::pair<juce::String, juce::String>>& archiveEntries = { { "Presets/", "" } })
    {
        // The archive is kept in a member, so the bytes handed to EmbeddedData live as long as the
        // fixture.
        archive = buildZip (archiveEntries);
        manager = std::make_unique<KestrunPresetManager> (EmbeddedData { archive.getData(), archive.getSize() }, juce::String());
        // The delegate is pointed at the manager before initialise, which receives that delegate
        // together with the kernel and the delegate's default state.
        delegate.manager = manager.get();
        manager->initialise (delegate, kernel, delegate.defaultState);
    }

    // Factory tables live one folder deep, as category/name.wav. The default of 2048 samples makes
    // exactly one frame.
    void writeFactory (const juce::String& category, const juce::String& name, int samples = 2048, int channels = 1, int seed = 0)
    {
        writeWav (folders.factoryWavetables().getChildFile (category).getChildFile (name + ".wav"), samples, channels, seed);
    }

    // User tables sit directly in the user folder with no category folder and are always mono. The
    // catalogue lists them under the category "User".
    void writeUser (const juce::String& name, int samples = 2048, int seed = 0)
    {
        writeWav (folders.userWavetables().getChildFile (name + ".wav"), samples, 1, seed);
    }

    // Gives each catalogue entry as "category/name", in the kernel's catalogue order.
    std::vector<std::string> catalogue() const
    {
        std::vector<std::string> names;
        for (const auto& entry : kernel.wavetableCatalogue)
            names.push_back (entry->category + "/" + entry->name);
        return names;
    }

    // Returns the entry's position, or the catalogue size when the reference is absent, because
    // std::find then yields end. With three entries, a missing name gives 3, so "index < size" is
    // how the tests ask whether a table was listed.
    int indexOf (const std::string& reference) const
    {
        const auto names = catalogue();
        return static_cast<int> (std::find (names.begin(), names.end(), reference) - names.begin());
    }

    // Reads the slot's atomic entry pointer and gives an empty string when no table is loaded.
    std::string loaded (int oscillator)
    {
        const auto* entry = kernel.getWavetableSlot (oscillator).entry.load();
        return entry != nullptr ? entry->category + "/" + entry->name : std::string();
    }

    ScopedDataFolders folders;
    KestrunDSPKernel kernel;
    // Declared after kernel, so the kernel is already constructed when its parameter list is read
    // here.
    FakeDelegate delegate { kernel.getParameterList() };
    juce::MemoryBlock archive;
    // Declared last, so the manager is destroyed first, before the archive, delegate, kernel and
    // folders it was built from.
    std::unique_ptr<KestrunPresetManager> manager;
};

// A table must be mono and a whole number of 2048-sample frames, from 1 to 256 frames. 524288 is
// 256 × 2048 and is listed, while 526336 is 257 frames and is refused. 3000 and 1024 are not whole
// frames.
TEST_F (WavetableLibrary, ListsOnlyMonoFilesOfWholeFramesUpTo256)
{
    struct Case
    {
        const char* name;
        int samples;
        int channels;
        bool listed;
    };
    const std::vector<Case> cases {
        { "One Frame", 2048, 1, true },          { "Four Frames", 4 * 2048, 1, true },  { "Full", 524288, 1, true },
        { "Too Long", 526336, 1, false },        { "Stereo", 4096, 2, false },          { "Three Thousand", 3000, 1, false },
        { "Half Frame", 1024, 1, false },        { "Empty", 0, 1, false },
    };
    for (const auto& c : cases)
        writeFactory ("Checks", c.name, c.samples, c.channels);
    // Files that cannot be read as WAV, files that are not .wav, and .wav files lying outside a
    // category folder must all be skipped.
    folders.factoryWavetables().getChildFile ("Checks/Garbage.wav").replaceWithText ("RIFF but not really a wave file");
    folders.factoryWavetables().getChildFile ("Checks/Notes.txt").replaceWithText ("not a table");
    folders.factoryWavetables().getChildFile ("Loose.wav").replaceWithText ("outside any category");
    start();

    for (const auto& c : cases)
        EXPECT_EQ (indexOf (std::string ("Checks/") + c.name) < static_cast<int> (kernel.wavetableCatalogue.size()), c.listed) << c.name;
    // Only "One Frame", "Four Frames" and "Full" pass, and every one of them is a factory entry
    // pointing at an existing file.
    EXPECT_EQ (kernel.wavetableCatalogue.size(), 3u);
    for (const auto& entry : kernel.wavetableCatalogue)
    {
        EXPECT_FALSE (entry->isUser);
        EXPECT_TRUE (juce::File (entry->path).existsAsFile());
    }
}

TEST_F (WavetableLibrary, FactoryTablesAreFoundBesideTheModuleOrTheModulesAProgramNames)
{
    // For a module inside a bundle, the tables are expected under the bundle's
    // Contents/Resources/Wavetables. For a standalone program, they are expected under a
    // Resources/Wavetables folder beside its own folder. A tool with neither folder gives an empty
    // File.
    const auto tree = folders.root.getChildFile ("build");
    const auto bundleModule = tree.getChildFile ("VST3/K.vst3/Contents/x86_64-linux/K.so");
    const auto standalone = tree.getChildFile ("Standalone/K");
    const auto tool = tree.getChildFile ("tools/snapshot");
    writeWav (tree.getChildFile ("VST3/K.vst3/Contents/Resources/Wavetables/Bundled/Saw.wav"), 2048, 1, 5);
    writeWav (tree.getChildFile ("Standalone/Resources/Wavetables/Beside/Sine.wav"), 2048, 1, 6);

    const std::pair<juce::File, juce::File> cases[] = {
        { bundleModule, tree.getChildFile ("VST3/K.vst3/Contents/Resources/Wavetables") },
        { standalone, tree.getChildFile ("Standalone/Resources/Wavetables") },
        { tool, juce::File() },
    };
    for (const auto& [module, folder] : cases)
        EXPECT_EQ (KestrunPresetManager::getBundledWavetableFolder (module), folder) << module.getFullPathName();

    // A program with the instrument built in names its build tree's modules: the first with tables counts.
    struct NamedModules
    {
        // Installs the list of module files for as long as this object lives. The destructor
        // empties the list again, so later tests fall back to the running executable.
        explicit NamedModules (juce::Array<juce::File> files) { KestrunPresetManager::setModuleFiles (std::move (files)); }
        ~NamedModules() { KestrunPresetManager::setModuleFiles ({}); }
    };
    {
        // The tool has no tables, so the standalone's folder is the first in the list with tables.
        // The bundle's folder also holds tables but comes after it.
        const NamedModules named ({ tool, standalone, bundleModule });
        EXPECT_EQ (KestrunPresetManager::getBundledWavetableFolder(), tree.getChildFile ("Standalone/Resources/Wavetables"));
        writeFactory ("Shared", "Pad");
        start();
        // Only the chosen bundled folder is scanned alongside the factory folder, so "Bundled/Saw"
        // from the bundle does not appear.
        EXPECT_EQ (catalogue(), (std::vector<std::string> { "Beside/Sine", "Shared/Pad" }));
    }
    // With the module list empty again, the no-argument form gives the same folder as asking about
    // the current executable.
    EXPECT_EQ (KestrunPresetManager::getBundledWavetableFolder(),
               KestrunPresetManager::getBundledWavetableFolder (juce::File::getSpecialLocation (juce::File::currentExecutableFile)));
}

// Names compare by bytes, so uppercase sorts before lowercase: "Basics/Saw" comes before
// "Basics/basic lower", and "Zed" ('Z' is 0x5A) comes before "alpha" ('a' is 0x61). User tables
// follow every factory table.
TEST_F (WavetableLibrary, OrdersFactoryCategoriesAndNamesByBytesThenTheUserTables)
{
    writeFactory ("Formant", "Vowels");
    writeFactory ("Basics", "Saw");
    writeFactory ("Basics", "basic lower");
    writeFactory ("Basics", "Basic");
    writeFactory ("alpha", "Y");
    writeFactory ("Zed", "X");
    writeUser ("Pad");
    writeUser ("Aero");
    start();

    EXPECT_EQ (catalogue(), (std::vector<std::string> { "Basics/Basic", "Basics/Saw", "Basics/basic lower", "Formant/Vowels", "Zed/X", "alpha/Y",
                                                        "User/Aero", "User/Pad" }));
    EXPECT_TRUE (kernel.wavetableCatalogue.back()->isUser);
    // The comparison ranks the user flag above the bytes. The factory "Zzz/z" sorts before the
    // user "AAA/a" even though its bytes are greater.
    EXPECT_TRUE (KestrunPresetManager::compareWavetableEntries ({ "Zzz", "z", "", false }, { "AAA", "a", "", true }));
}

TEST_F (WavetableLibrary, LoadsAnEntryIntoEitherSlot)
{
    writeFactory ("Basics", "Basic", 2048, 1, 1);
    writeFactory ("Basics", "Four", 4 * 2048, 1, 2);
    start();
    const int four = indexOf ("Basics/Four");

    for (int oscillator = 0; oscillator < 2; ++oscillator)
    {
        auto& slot = kernel.getWavetableSlot (oscillator);
        // Clearing the flag first lets the test see that the load itself raised it.
        slot.tableChanged = false;
        ASSERT_TRUE (manager->loadWavetable (oscillator, four));
        EXPECT_EQ (loaded (oscillator), "Basics/Four");
        EXPECT_EQ (slot.tableIndex.load(), four);
        EXPECT_TRUE (slot.tableChanged.load());

        // The table reached by the slot is the last one published, and four file frames become
        // four table frames.
        const auto* table = slot.table.latestPublished();
        ASSERT_NE (table, nullptr);
        ASSERT_EQ (table->frameCount(), 4u);
        for (std::uint64_t f = 0; f < 4; ++f)
        {
            // The file's samples, less the frame's mean (a table plays no offset).
            double mean = 0;
            for (int i = 0; i < 2048; ++i)
                mean += tableSample (2, static_cast<int> (f), i) / 2048.0;
            for (int i : { 0, 1, 1000, 2047 })
                EXPECT_NEAR (table->frame (f)[i], tableSample (2, static_cast<int> (f), i) - mean, 1e-6) << f << " " << i;
            EXPECT_EQ (table->frame (f)[2048], table->frame (f)[0]); // each frame ends with its first sample
        }
    }

    // Outside the library, or a file that has gone: nothing changes.
    for (const int index : { -1, static_cast<int> (kernel.wavetableCatalogue.size()) })
    {
        kernel.getWavetableSlot (0).tableChanged = false;
        EXPECT_FALSE (manager->loadWavetable (0, index));
        EXPECT_EQ (loaded (0), "Basics/Four");
        EXPECT_FALSE (kernel.getWavetableSlot (0).tableChanged.load());
    }
    // The file was valid when scanned and is damaged afterwards. Loading it must fail, leaving
    // both the entry and the index at "Basics/Four".
    ASSERT_TRUE (folders.factoryWavetables().getChildFile ("Basics/Basic.wav").replaceWithText ("damaged"));
    EXPECT_FALSE (manager->loadWavetable (0, indexOf ("Basics/Basic")));
    EXPECT_EQ (loaded (0), "Basics/Four");
    EXPECT_EQ (kernel.getWavetableSlot (0).tableIndex.load(), four);
}

/** How a test WAV's format chunk reads; the defaults make a plain mono 32-bit float table. */
struct WavFormat
{
    // Format tag 3 is the WAVE IEEE float code. pcm() switches it to 1, the PCM code, and
    // extensible files write 0xfffe instead.
    std::uint16_t tag = 3;
    std::uint16_t channels = 1;
    std::uint16_t bits = 32;
    int blockAlign = -1; // -1: channels * bits / 8, rounded up
    std::int64_t byteRate = -1; // -1: rate * block align
    bool extensible = false;
    int validBits = -1; // -1: bits
    std::uint16_t subFormat = 3;
    std::uint8_t guidByte15 = 0x71; // the last byte of the sub-format GUID
};

/** One chunk: its id, its contents, then the pad byte after an odd size unless left off. */
juce::MemoryBlock chunk (const char* id, const juce::MemoryBlock& contents, bool pad = true, std::int64_t declaredSize = -1)
{
    // JUCE output streams write integers little-endian, which is the byte order RIFF uses.
    juce::MemoryOutputStream out;
    out.write (id, 4);
    // A non-negative declaredSize replaces the real size in the header. This lets a chunk claim
    // more or fewer bytes than actually follow it.
    out.writeInt (static_cast<int> (declaredSize >= 0 ? declaredSize : static_cast<std::int64_t> (contents.getSize())));
    out << contents;
    // The pad byte depends on the real contents size, not the declared one. RIFF expects each
    // chunk to start at an even offset, so leaving the pad off shifts every later chunk by one
    // byte.
    if (pad && contents.getSize() % 2 != 0)
        out.writeByte (0);
    return out.getMemoryBlock();
}

// Builds a 16-byte format body, or a 40-byte one when extensible: the 16 base bytes plus a 2-byte
// extension size of 22 followed by those 22 bytes.
juce::MemoryBlock formatChunk (const WavFormat& f)
{
    // Bytes per sample are rounded up. For example, 12 bits take 2 bytes and 20 bits take 3, so a
    // mono 24-bit file gets a block align of 3.
    const int blockAlign = f.blockAlign >= 0 ? f.blockAlign : f.channels * ((f.bits + 7) / 8);
    juce::MemoryOutputStream out;
    out.writeShort (static_cast<short> (f.extensible ? 0xfffe : f.tag));
    out.writeShort (static_cast<short> (f.channels));
    out.writeInt (48000);
    // With the defaults this is 48000 × 4 = 192000. Passing through uint32 keeps only the low 32
    // bits of an oversized product.
    const auto byteRate = f.byteRate >= 0 ? f.byteRate : std::int64_t { 48000 } * blockAlign;
    out.writeInt (static_cast<int> (static_cast<std::uint32_t> (byteRate)));
    out.writeShort (static_cast<short> (blockAlign));
    out.writeShort (static_cast<short> (f.bits));
    if (f.extensible)
    {
        out.writeShort (22);
        // The valid-bits field defaults to the container size. Setting it lower, as with 20 bits
        // in 24, describes a partly used sample.
        out.writeShort (static_cast<short> (f.validBits >= 0 ? f.validBits : f.bits));
        out.writeInt (4); // front centre
        // The sub-format code is followed by the fixed GUID tail whose final byte comes from
        // guidByte15.
        out.writeShort (static_cast<short> (f.subFormat));
        const std::uint8_t tail[] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, f.guidByte15 };
        out.write (tail, sizeof (tail));
    }
    return chunk ("fmt ", out.getMemoryBlock());
}

/** A RIFF WAVE file of these chunks; riffSizeChange makes its RIFF size lie. */
juce::MemoryBlock riffWave (const std::vector<juce::MemoryBlock>& chunks, int riffSizeChange = 0)
{
    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);
    for (const auto& c : chunks)
        body << c;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size counts "WAVE" plus every chunk. riffSizeChange skews it by that many bytes;
    // for example, -2 makes it end two bytes before the real end.
    out.writeInt (static_cast<int> (body.getDataSize()) + riffSizeChange);
    out << body.getMemoryBlock();
    return out.getMemoryBlock();
}

// Copies the floats' raw bytes, four per sample.
juce::MemoryBlock floatBytes (const std::vector<float>& samples)
{
    return { samples.data(), samples.size() * sizeof (float) };
}

/** A WAV file of 32-bit float samples, written byte by byte so that its header may claim more data than it holds. */
juce::MemoryBlock floatWav (const std::vector<float>& samples, int channels = 1, std::size_t declaredBytes = 0)
{
    WavFormat format;
    format.channels = static_cast<std::uint16_t> (channels);
    const auto bytes = floatBytes (samples);
    // When declaredBytes is given, the data chunk claims that many bytes while holding only the
    // samples. The RIFF size grows by the same difference, so only the data chunk disagrees with
    // the file length. For example, the one-frame "Truncated" table holds 8192 bytes but claims
    // 16384.
    const auto declared = declaredBytes != 0 ? declaredBytes : bytes.getSize();
    return riffWave ({ formatChunk (format), chunk ("data", bytes, true, static_cast<std::int64_t> (declared)) },
                     static_cast<int> (declared - bytes.getSize()));
}

/** Silent frames in a format: the data chunk of an otherwise valid table. */
juce::MemoryBlock silence (int frames, int bytesPerSample)
{
    // Zero-filled bytes are silence for signed PCM and float. Unsigned 8-bit samples have their
    // zero at the midpoint 0x80.
    juce::MemoryBlock bytes (static_cast<size_t> (frames * 2048 * bytesPerSample), true);
    if (bytesPerSample == 1)
        bytes.fillWith (0x80); // unsigned 8-bit silence
    return bytes;
}

/** A table with these format fields and the silent data they describe. */
juce::MemoryBlock silentWav (const WavFormat& format, int frames = 1, int bytesPerSample = 4)
{
    // bytesPerSample must match the format's container size for the data to hold whole frames. Its
    // default of 4 matches the float default.
    return riffWave ({ formatChunk (format), chunk ("data", silence (frames, bytesPerSample)) });
}

WavFormat pcm (std::uint16_t bits, bool extensible = false)
{
    WavFormat format;
    // Both the plain tag and the extensible sub-format are set to 1, so the same value serves
    // either layout.
    format.tag = format.subFormat = 1;
    format.bits = bits;
    format.extensible = extensible;
    return format;
}

/** Tables that must never reach a voice, and those at the edges that may. */
struct BadTable
{
    const char* name;
    juce::MemoryBlock bytes;
    // Whether the scan must accept the file.
    bool listed;
};

// Builds the list afresh on each call, with the same bytes every time, so a test can iterate it
// once to write the files and again to check them.
std::vector<BadTable> badTables()
{
    const auto frames = [] (int count, int at = -1, float value = 0.0f)
    {
        // Sine samples stay within ±1, so only the one sample replaced at "at" can break a rule.
        std::vector<float> samples (static_cast<size_t> (count * 2048));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = std::sin (static_cast<float> (i) * 0.00306796f);
        // For example, frames(2, 100, NaN) puts the NaN at sample 100 of the first of two frames.
        if (at >= 0)
            samples[static_cast<size_t> (at)] = value;
        return samples;
    };
    const auto with = [] (auto change)
    {
        WavFormat format;
        change (format);
        return format;
    };
    const auto fmt = formatChunk ({});
    const auto data = chunk ("data", floatBytes (frames (1)));
    // A 3-byte, odd-sized chunk body, used to test padding.
    const auto odd = juce::MemoryBlock ("abc", 3);
    const auto extensibleFloat = with ([] (WavFormat& f) { f.extensible = true; });
    // The expected edges are as follows. Finite samples are accepted up to a magnitude of 4.0
    // inclusive, so 4.0 passes and -4.01 fails. "Extensible Cut Short" keeps 24 of the 40 format
    // bytes, so the extension claims 22 bytes but only 8 follow. An unpadded odd chunk is refused
    // unless it is the last chunk. "RIFF Size Ends Before Data" cuts 8192 bytes, the whole data
    // chunk. Bytes after the RIFF size are ignored.
    return {
        // Samples
        { "NaN", floatWav (frames (2, 100, std::numeric_limits<float>::quiet_NaN())), false },
        { "Plus Infinity", floatWav (frames (1, 2047, std::numeric_limits<float>::infinity())), false },
        { "Minus Infinity", floatWav (frames (1, 0, -std::numeric_limits<float>::infinity())), false },
        { "Huge", floatWav (frames (1, 5, 1.0e30f)), false },
        { "Beyond Four", floatWav (frames (1, 5, -4.01f)), false },
        { "Edge Four", floatWav (frames (1, 5, 4.0f)), true },
        // Length and channels
        { "Truncated", floatWav (frames (1), 1, 2 * 2048 * sizeof (float)), false },
        { "Stereo", floatWav (frames (2), 2), false },
        { "Half Frame", floatWav (std::vector<float> (1024, 0.5f)), false },
        { "Extensible 256 Channels", silentWav (with ([] (WavFormat& f) { f.extensible = true; f.channels = 256; })), false },
        { "Extensible 65535 Channels", silentWav (with ([] (WavFormat& f) { f.extensible = true; f.channels = 65535; })), false },
        // Sample formats: only those decoded exactly
        { "12 Bit", silentWav (pcm (12), 1, 2), false },
        { "20 Bit", silentWav (pcm (20), 1, 3), false },
        { "64 Bit Float", silentWav (with ([] (WavFormat& f) { f.bits = 64; }), 1, 8), false },
        { "16 Bit Float", silentWav (with ([] (WavFormat& f) { f.bits = 16; }), 1, 2), false },
        { "A-law", silentWav (with ([] (WavFormat& f) { f.tag = 6; f.bits = 8; }), 1, 1), false },
        { "Extensible PCM", silentWav (pcm (24, true), 1, 3), true },
        { "Extensible Float", silentWav (extensibleFloat), true },
        { "Extensible 20 In 24", silentWav (with ([] (WavFormat& f) { f = pcm (24, true); f.validBits = 20; }), 1, 3), false },
        { "Extensible 12 Bit", silentWav (with ([] (WavFormat& f) { f = pcm (12, true); }), 1, 2), false },
        { "Extensible Unknown GUID", silentWav (with ([] (WavFormat& f) { f.extensible = true; f.guidByte15 = 0x72; })), false },
        { "Extensible Cut Short", riffWave ({ chunk ("fmt ", juce::MemoryBlock (formatChunk (extensibleFloat).begin() + 8, 24)), data }), false },
        { "Block Align Wrong", silentWav (with ([] (WavFormat& f) { f.blockAlign = 8; })), false },
        { "Byte Rate Wrong", silentWav (with ([] (WavFormat& f) { f.byteRate = 48000 * 4 + 1; })), false },
        // Chunk structure
        { "Two Data Chunks", riffWave ({ fmt, data, chunk ("data", floatBytes (frames (2))) }), false },
        { "Two Format Chunks", riffWave ({ fmt, formatChunk (pcm (16)), data }), false },
        { "No Format Chunk", riffWave ({ data }), false },
        { "Data Before Format", riffWave ({ data, fmt }), true },
        { "Odd Chunk Padded", riffWave ({ fmt, chunk ("LIST", odd), data }), true },
        { "Odd Chunk Unpadded", riffWave ({ fmt, chunk ("LIST", odd, false), data }), false },
        { "Odd Last Chunk Unpadded", riffWave ({ fmt, data, chunk ("LIST", odd, false) }), true },
        { "Chunk Past The End", riffWave ({ fmt, data, chunk ("LIST", odd, true, 1000) }), false },
        { "Chunk Header Cut Short", riffWave ({ fmt, data, juce::MemoryBlock ("LIST", 4) }), false },
        { "RIFF Size Too Large", riffWave ({ fmt, data }, 2), false },
        { "RIFF Size Too Small", riffWave ({ fmt, data }, -2), false },
        { "RIFF Size Ends Before Data", riffWave ({ fmt, data }, -8 * 1024), false },
        { "Trailing Bytes After RIFF", [&] { auto b = riffWave ({ fmt, data }); b.append ("ID3", 3); return b; }(), true },
    };
}

TEST_F (WavetableLibrary, RefusesDamagedOrUnreadableTablesAtTheScan)
{
    ASSERT_TRUE (folders.factoryWavetables().getChildFile ("Bad").createDirectory());
    // Every bad table is written into one "Bad" category before the single scan.
    for (const auto& table : badTables())
        ASSERT_TRUE (folders.factoryWavetables().getChildFile ("Bad").getChildFile (juce::String (table.name) + ".wav")
                         .replaceWithData (table.bytes.getData(), table.bytes.getSize()));
    start();
    for (const auto& table : badTables())
        EXPECT_EQ (indexOf (std::string ("Bad/") + table.name) < static_cast<int> (kernel.wavetableCatalogue.size()), table.listed) << table.name;
}

TEST_F (WavetableLibrary, ATableSpoiledAfterTheScanIsRefusedAtLoadAndTheCurrentOneStays)
{
    writeFactory ("Swap", "Keep", 2048, 1, 5);
    for (const auto& table : badTables())
        writeFactory ("Swap", table.name, 2 * 2048);
    start();
    ASSERT_TRUE (manager->loadWavetable (0, indexOf ("Swap/Keep")));
    // The table the slot must keep whenever a later load is refused.
    const auto* kept = kernel.getWavetableSlot (0).table.latestPublished();

    for (const auto& table : badTables())
    {
        const auto file = folders.factoryWavetables().getChildFile ("Swap").getChildFile (juce::String (table.name) + ".wav");
        ASSERT_TRUE (file.replaceWithData (table.bytes.getData(), table.bytes.getSize()));
        kernel.getWavetableSlot (0).tableChanged = false;

        // Load must fail exactly for the tables the scan would have refused.
        EXPECT_EQ (manager->loadWavetable (0, indexOf (std::string ("Swap/") + table.name)), table.listed) << table.name;
        if (table.listed)
        {
            // An accepted table replaced Keep, so Keep is loaded again and its freshly published
            // table becomes the one to compare against.
            ASSERT_TRUE (manager->loadWavetable (0, indexOf ("Swap/Keep")));
            kept = kernel.getWavetableSlot (0).table.latestPublished();
            continue;
        }
        EXPECT_EQ (loaded (0), "Swap/Keep") << table.name;
        EXPECT_EQ (kernel.getWavetableSlot (0).table.latestPublished(), kept) << table.name;
        EXPECT_FALSE (kernel.getWavetableSlot (0).tableChanged.load()) << table.name;
    }
}

TEST_F (WavetableLibrary, RequestsFindEntriesByNameAndCategory)
{
    writeFactory ("Basics", "Basic", 2048, 1, 1);
    writeFactory ("Formant", "Basic", 2048, 1, 2);
    writeFactory ("Formant", "Vowels", 2048, 1, 3);
    writeUser ("Basic", 2048, 4);
    start();

    struct Case
    {
        const char* name;
        const char* category;
        const char* expected; // empty: the slot keeps its table
    };
    const std::vector<Case> cases {
        { "Basic", "", "Basics/Basic" },     // the first of that name
        { "Basic", "Formant", "Formant/Basic" },
        { "Basic", "Other", "User/Basic" },  // no such category: the last of that name
        { "Vowels", "Formant", "Formant/Vowels" },
        { "basic", "", "" },                 // names compare exactly
        { "Nothing", "Basics", "" },
        { "", "", "" },
    };
    for (const auto& c : cases)
    {
        // Every case starts from Formant/Vowels, so a request that finds nothing can be seen
        // leaving the slot unchanged.
        ASSERT_TRUE (manager->loadWavetable (1, indexOf ("Formant/Vowels")));
        manager->requestWavetable (1, c.name, c.category);
        EXPECT_EQ (loaded (1), *c.expected != 0 ? c.expected : "Formant/Vowels") << c.name << " in " << c.category;
    }
}

TEST_F (WavetableLibrary, EveryTableIsFoundAgainByTheReferenceWrittenForIt)
{
    // Folder and file names as users make them, and a shared category named like the user's own.
    writeFactory ("Basics", "Basic", 2048, 1, 1);
    writeFactory ("Cat\"X", "Name \"1\"", 2048, 1, 2);
    writeFactory ("It's", "A & B", 2048, 1, 3);
    writeFactory ("User", "Pad", 2048, 1, 4);
    writeFactory ("User", "Shared Only", 2048, 1, 5);
    writeUser ("Pad", 2048, 6);
    start();
    ASSERT_EQ (kernel.wavetableCatalogue.size(), 6u);

    // Tells which copy is loaded when a factory and a user table share "User/Pad".
    const auto isUserTable = [this] { return kernel.getWavetableSlot (0).entry.load()->isUser; };
    for (int index = 0; index < static_cast<int> (kernel.wavetableCatalogue.size()); ++index)
    {
        const auto& entry = *kernel.wavetableCatalogue[static_cast<size_t> (index)];
        const auto what = entry.category + "/" + entry.name + (entry.isUser ? " (user)" : "");
        // "User/Pad" names the user's own table first; the shared one of that name is not reached by it.
        const bool expectUser = entry.isUser || (entry.category == "User" && entry.name == "Pad");

        // Through a plug-in state, and through a user preset saved with it.
        ASSERT_TRUE (manager->loadWavetable (0, index)) << what;
        // Captures the slot's reference as it would be stored in a plug-in state.
        juce::ValueTree state ("Parameters");
        manager->getParser().writeExtraState (state);
        const auto presetName = "Table " + juce::String (index);
        // The saved preset records the table that is loaded at this point.
        ASSERT_TRUE (manager->saveUserPreset (presetName, {})) << what;

        // Switching away first means each restore below has to change the slot back.
        ASSERT_TRUE (manager->loadWavetable (0, indexOf ("Basics/Basic")));
        // The state is read back through its XML form, as a host would return it.
        manager->getParser().readExtraState (*state.createXml());
        EXPECT_EQ (loaded (0), entry.category + "/" + entry.name) << what << " from the state";
        EXPECT_EQ (isUserTable(), expectUser) << what << " from the state";

        // The default preset loads Basics/Basic, so the preset selected next has to change it.
        ASSERT_TRUE (manager->loadPreset (manager->presets.front())); // the default preset: Basics/Basic
        ASSERT_EQ (loaded (0), "Basics/Basic");
        ASSERT_TRUE (manager->selectPresetByName (presetName, true));
        EXPECT_EQ (loaded (0), entry.category + "/" + entry.name) << what << " from a preset";
        EXPECT_EQ (isUserTable(), expectUser) << what << " from a preset";
    }
}

TEST_F (WavetableLibrary, PresetsCarryTheTablesOfBothOscillators)
{
    writeFactory ("Basics", "Basic");
    writeFactory ("Formant", "Vowels");
    writeUser ("Pad");
    start ({ { "Presets/", "" },
             { "Presets/Bank/", "" },
             { "Presets/Bank/Both.ksprs", presetText ({}, { { "Osc1Wavetable", "string", "Formant/Vowels" }, { "Osc2Wavetable", "string", "User/Pad" } }) },
             { "Presets/Bank/Unknown.ksprs", presetText ({}, { { "Osc1Wavetable", "string", "A/B/C" }, { "Osc2Wavetable", "string", "Gone/Table" } }) },
             { "Presets/Bank/Name Only.ksprs", presetText ({}, { { "Osc2Wavetable", "string", "Basic" } }) } });

    ASSERT_TRUE (manager->selectPresetByName ("Both", true));
    EXPECT_EQ (loaded (0), "Formant/Vowels");
    EXPECT_EQ (loaded (1), "User/Pad");

    // "A/B/C" splits into category "A" and name "B/C", and "Gone/Table" names nothing. Neither
    // reference matches, so both slots keep their tables.
    ASSERT_TRUE (manager->selectPresetByName ("Unknown", true));
    EXPECT_EQ (loaded (0), "Formant/Vowels");
    EXPECT_EQ (loaded (1), "User/Pad");

    // With no slash, "Basic" is a bare name and finds the first table of that name. Oscillator 1's
    // key is absent here, so its table stays.
    ASSERT_TRUE (manager->selectPresetByName ("Name Only", true));
    EXPECT_EQ (loaded (0), "Formant/Vowels");
    EXPECT_EQ (loaded (1), "Basics/Basic");

    // Saving writes both references, after the categories and before the parameters.
    ASSERT_TRUE (manager->selectPresetByName ("Both", true));
    ASSERT_TRUE (manager->saveUserPreset ("Mine", { "pad" }));
    const auto text = folders.userPresets().getChildFile ("Mine.ksprs").loadFileAsString();
    // The preset text uses CRLF line ends and four-space indentation, and both keys sit next to
    // each other.
    EXPECT_TRUE (text.contains ("<key>Osc1Wavetable</key>\r\n    <string>Formant/Vowels</string>\r\n    <key>Osc2Wavetable</key>\r\n    <string>User/Pad</string>"));
    EXPECT_LT (text.indexOf ("Categories"), text.indexOf ("Osc1Wavetable"));
    EXPECT_LT (text.indexOf ("Osc2Wavetable"), text.indexOf ("<key>AmpAttack</key>"));

    // DEFAULT asks for "Basic" of "Basics" on both.
    ASSERT_TRUE (manager->loadPreset (manager->presets.front()));
    EXPECT_EQ (loaded (0), "Basics/Basic");
    EXPECT_EQ (loaded (1), "Basics/Basic");
}

TEST_F (WavetableLibrary, WithoutAnyTableNothingLoadsAndPresetsOmitTheKeys)
{
    // No table is written, so the catalogue is empty while a preset still asks for one.
    start ({ { "Presets/", "" }, { "Presets/Bank/", "" }, { "Presets/Bank/Both.ksprs", presetText ({}, { { "Osc1Wavetable", "string", "Basics/Basic" } }) } });
    EXPECT_TRUE (kernel.wavetableCatalogue.empty());
    ASSERT_TRUE (manager->selectPresetByName ("Both", true));
    ASSERT_TRUE (manager->loadPreset (manager->presets.front()));
    // Neither the preset's reference nor the default's request can load anything, so the slot
    // stays empty.
    EXPECT_EQ (kernel.getWavetableSlot (0).entry.load(), nullptr);
    EXPECT_FALSE (manager->loadWavetable (0, 0));

    ASSERT_TRUE (manager->saveUserPreset ("Plain", {}));
    EXPECT_FALSE (folders.userPresets().getChildFile ("Plain.ksprs").loadFileAsString().contains ("Wavetable</key>"));

    juce::ValueTree state ("Parameters");
    manager->getParser().writeExtraState (state);
    // With nothing loaded, no wavetable property is written to the state.
    EXPECT_EQ (state.getNumProperties(), 0);
}

TEST (WavetableDecoding, ReadsEachAcceptedFormatExactly)
{
    struct Case
    {
        const char* name;
        WavFormat format;
        int bytesPerSample;
        // Bytes are little-endian. 8-bit PCM is unsigned with its zero at 0x80, and the wider
        // formats are signed.
        std::vector<std::uint8_t> first; // the first samples' bytes; the rest of the frame is silent
        std::vector<float> expected;
    };
    const auto floats = [] (std::initializer_list<float> values)
    {
        std::vector<std::uint8_t> bytes (values.size() * 4);
        std::memcpy (bytes.data(), values.begin(), bytes.size());
        return bytes;
    };
    const auto extensibleFloat = [] { WavFormat f; f.extensible = true; return f; }();
    // Integers are divided by 2 to the power of (bits - 1). For 8-bit, 0x40 gives (64 - 128) / 128
    // = -0.5. For 16-bit, 0xffff gives -1 / 32768 = -0x1p-15. For 24-bit, 0xc00000 gives -4194304
    // / 8388608 = -0.5. Floats pass through unchanged, including a denormal, -0.0 and -4.0.
    const std::vector<Case> cases {
        { "8-bit unsigned", pcm (8), 1, { 0x00, 0x80, 0xff, 0x40 }, { -1.0f, 0.0f, 127.0f / 128.0f, -0.5f } },
        { "16-bit", pcm (16), 2, { 0x00, 0x80, 0xff, 0x7f, 0x01, 0x00, 0xff, 0xff, 0x00, 0x40 },
          { -1.0f, 32767.0f / 32768.0f, 0x1p-15f, -0x1p-15f, 0.5f } },
        { "24-bit", pcm (24), 3, { 0x00, 0x00, 0x80, 0xff, 0xff, 0x7f, 0x01, 0x00, 0x00, 0xff, 0xff, 0xff, 0x00, 0x00, 0xc0 },
          { -1.0f, 8388607.0f / 8388608.0f, 0x1p-23f, -0x1p-23f, -0.5f } },
        // 2^31 - 1 of 2^31 rounds to 1.0 in a float.
        { "32-bit", pcm (32), 4, { 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f },
          { -1.0f, 0.5f, -0x1p-31f, 1.0f } },
        { "32-bit float", WavFormat {}, 4, floats ({ -4.0f, 3.25f, 0x1p-149f, -0.0f }), { -4.0f, 3.25f, 0x1p-149f, -0.0f } },
        { "extensible 8-bit", pcm (8, true), 1, { 0x81, 0x7f }, { 1.0f / 128.0f, -1.0f / 128.0f } },
        { "extensible 16-bit", pcm (16, true), 2, { 0x00, 0xc0 }, { -0.5f } },
        { "extensible 24-bit", pcm (24, true), 3, { 0x00, 0x00, 0x40 }, { 0.5f } },
        { "extensible 32-bit", pcm (32, true), 4, { 0x00, 0x00, 0x00, 0xc0 }, { -0.5f } },
        { "extensible float", extensibleFloat, 4, floats ({ 1.5f, -2.75f }), { 1.5f, -2.75f } },
    };
    for (const auto& c : cases)
    {
        // A frame of silence with the case's first sample bytes written over its start.
        auto data = silence (1, c.bytesPerSample);
        std::memcpy (data.getData(), c.first.data(), c.first.size());
        const auto file = riffWave ({ formatChunk (c.format), chunk ("data", data) });

        // The decoder returns the file's values as they stand. The per-frame mean removed at load
        // is not removed here, so even -4.0 comes back exactly.
        const auto contents = readWavetableBytes (file.getData(), file.getSize());
        ASSERT_TRUE (contents.isValid()) << c.name << ": " << contents.problem;
        ASSERT_EQ (contents.samples.size(), 2048u) << c.name;
        for (size_t i = 0; i < 2048; ++i)
        {
            const auto expected = i < c.expected.size() ? c.expected[i] : 0.0f;
            EXPECT_EQ (contents.samples[i], expected) << c.name << " sample " << i;
            // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is compared separately.
            EXPECT_EQ (std::signbit (contents.samples[i]), std::signbit (expected)) << c.name << " sample " << i;
        }
    }
}

TEST (WavetableReferences, SplitIntoCategoryAndNameAtTheFirstSlash)
{
    // Categories are folder names and tables file names: neither holds a "/", both may hold quotes.
    const std::vector<std::tuple<const char*, const char*, const char*>> cases {
        { "Basics/Basic", "Basics", "Basic" }, { "Basic", "", "Basic" }, { "A/B/C", "A", "B/C" },
        { "", "", "" }, { "/Basic", "", "Basic" }, { "A/", "A", "" },
        { "Cat\"X/Name", "Cat\"X", "Name" }, { "\"A/B\"/C", "\"A", "B\"/C" },
    };
    for (const auto& [text, category, name] : cases)
    {
        // The text splits at the first slash only. Text with no slash becomes a name with an empty
        // category, a leading slash gives an empty category, and a trailing slash gives an empty
        // name.
        const auto [c, n] = KestrunPresetParser::splitWavetableReference (text);
        EXPECT_EQ (c, category) << text;
        EXPECT_EQ (n, name) << text;
    }
}
} // namespace
} // namespace kestrun
