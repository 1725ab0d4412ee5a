# The framework's MIDI buffer (JUCE 7.0.5, juce_MidiBuffer.cpp) keeps each event behind a head of
# 6 bytes, its sample position and its length in 16 bits, so it holds messages of up to 65,535
# bytes and refuses longer ones. Its walk from one event to the next adds the head to the length in
# 16 bits too: for a message of 65,530 to 65,535 bytes the step wraps to 0 to 5 bytes, so adding an
# event behind such a message (a note at the same sample as a long system exclusive message) walks
# in place for ever, or lands inside the message and takes its bytes for heads; counting the events
# or finding the last one does the same. The render tool hands the hosted instrument its events in
# this buffer, and the VST3 wrapper puts whatever a host sends the instrument into one.
#
# The unit is compiled from a copy whose step from an event to the next is counted in a wide type,
# so every event the buffer holds is stepped over whole; it still refuses what its head cannot
# describe (65,536 bytes or more). Every walk of the buffer (adding, clearing a range, counting,
# the last event's time, the iterator) takes its steps from that one function or adds in a wide
# type already. Everything else is the framework's own; configuring fails if the piece replaced
# here is not exactly as expected (another framework version).

kestrun_find_module_file(juce_audio_basics midi/juce_MidiBuffer.cpp kestrun_basics_unit kestrun_midi_buffer_source)

file(READ "${kestrun_midi_buffer_source}" kestrun_midi_buffer)
kestrun_replace_once(kestrun_midi_buffer [=[
    inline uint16 getEventTotalSize (const void* d) noexcept
    {
        return (uint16) (getEventDataSize (d) + sizeof (int32) + sizeof (uint16));
    }
]=] [=[
    inline size_t getEventTotalSize (const void* d) noexcept
    {
        return getEventDataSize (d) + sizeof (int32) + sizeof (uint16);
    }
]=])
# What the buffer refuses: a length its head cannot hold. Checked so that a framework version that
# takes longer events fails here instead of meeting the wide step unprepared.
kestrun_replace_once(kestrun_midi_buffer [=[
    if (std::numeric_limits<uint16>::max() < numBytes)
    {
        // This method only supports messages smaller than (1 << 16) bytes
        return false;
    }
]=] [=[
    if (std::numeric_limits<uint16>::max() < numBytes)
    {
        // This method only supports messages smaller than (1 << 16) bytes
        return false;
    }
]=])

file(READ "${kestrun_basics_unit}" kestrun_basics_text)
kestrun_replace_once(kestrun_basics_text [=[#include "midi/juce_MidiBuffer.cpp"]=]
                                         [=[#include "WholeEventMidiBuffer.cpp"]=])

kestrun_compile_patched_unit(juce_audio_basics "${kestrun_basics_unit}" kestrun_basics_text
                             WholeEventMidiBuffer.cpp kestrun_midi_buffer "${kestrun_midi_buffer_source}")
