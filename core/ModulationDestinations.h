#pragma once

#include "core/ParameterConversion.h"

#include <string>
#include <vector>

namespace kestrun
{
class Parameter;
class ParameterBufferList;

/** One target a modulation source can reach: a parameter or a signal inside the voice. */
struct ModulationDestination
{
    bool perVoice = true;
    int voice = 0;
    std::string name;
    float scale = 1.0f;
    bool pitchDomain = false;
    /** The source is recentred as (source - 0.5) * 2 when the routing asks for it. */
    bool bipolar = false;
    ParameterBufferList* bufferList = nullptr;
    float* buffer = nullptr;
    float minimum = 0.0f;
    float maximum = 1.0f;
    bool valueList = false;
    ParameterConversion toUser = nullptr;
    ParameterConversion toNormalised = nullptr;
    bool frequencyDomain = false;
    /** Set only on a kernel's or a voice's own copy of a table, never on the shared tables. */
    Parameter* parameter = nullptr;
};

/** The destinations a source's choice parameter selects by index; index 0 is always "None". */
class ModulationDestinationTable
{
public:
    void add (const std::string& name, float scale, float minimum, float maximum);
    void addBipolar (const std::string& name, float scale, float minimum, float maximum);

    /** Position of the first entry with exactly this name; 0 ("None") when there is none. */
    int indexOf (const std::string& name) const;

    /**
        Binds the entry named name (p's identifier when name is empty) to p: its
        range, how the modulated signal moves (whole steps for integers, list
        steps for value lists, through p's curve otherwise) and the scale of one
        percent of modulation (a hundredth of the span). A name that matches
        nothing binds nothing. Only for a table owned by one kernel or voice.
    */
    void linkParameter (Parameter& p, const std::string& name = {});

    std::vector<ModulationDestination> entries;
    float defaultScale = 0.12f;
};

/** Number of modulation sources with a table: LFO 1, LFO 2, envelope 1, LFO 3, LFO 4, envelope 2, sequencer, performance. */
inline constexpr int modulationSourceCount = 8;

/** Fills an empty table with the 78 destinations every source can reach. */
void buildCommonDestinations (ModulationDestinationTable& table);

/**
    The common destinations followed by the settings of every source that
    comes before source n, so that a source can modulate an earlier one but
    never itself or a later one.
*/
void buildSourceDestinations (ModulationDestinationTable& table, int sourceIndex);

/**
    Process-wide tables, built once (thread-safely) on first use and never
    modified afterwards: they hold names and ranges only. Anything that links
    entries to parameters works on its own copy, so no shared table can point
    into an instance that has been destroyed.
*/
const ModulationDestinationTable& getCommonModulationDestinations();

/** Source table n (0 to 7); any other n throws std::out_of_range. */
const ModulationDestinationTable& getModulationDestinations (int sourceIndex);
} // namespace kestrun
