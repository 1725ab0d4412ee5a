# The framework's VST3 wrapper (JUCE 7.0.5, juce_VST3_Wrapper.cpp, JuceVST3Component::
# setStateInformation) splits the component state a host hands back with unchecked arithmetic:
# a state ending in the wrapper's private-data identifier with a size field larger than the state
# makes it read outside the host's buffer and pass the instrument a length longer than its bytes,
# and it parses the private data with a reader never meant for hostile bytes. A project file is
# outside data, so the copy's state split is replaced by splitVst3State (plugin/Vst3StateGuard.h),
# which checks every size and takes only the private data the wrapper itself writes.
#
# Applied to kestrun_wrapper_text (see plugin/CMakeLists.txt); configuring fails if the function
# to replace is not found as expected (another framework version).

set(kestrun_split_begin "    void setStateInformation (const void* data, int sizeAsInt)")
string(FIND "${kestrun_wrapper_text}" "${kestrun_split_begin}" kestrun_begin)
if(kestrun_begin LESS 0)
    message(FATAL_ERROR "The framework's VST3 wrapper has no state split to replace")
endif()
string(SUBSTRING "${kestrun_wrapper_text}" ${kestrun_begin} -1 kestrun_wrapper_rest)
string(FIND "${kestrun_wrapper_rest}" "    //=====" kestrun_length)
string(SUBSTRING "${kestrun_wrapper_rest}" 0 ${kestrun_length} kestrun_old_split)
string(FIND "${kestrun_old_split}" "privateDataSize" kestrun_private_found)
string(FIND "${kestrun_old_split}" "pluginInstance->setStateInformation (data, static_cast<int> (size));" kestrun_call_found)
if(kestrun_length LESS 0 OR kestrun_private_found LESS 0 OR kestrun_call_found LESS 0)
    message(FATAL_ERROR "The framework's VST3 state split is not the one this build replaces")
endif()
string(SUBSTRING "${kestrun_wrapper_text}" 0 ${kestrun_begin} kestrun_wrapper_head)
math(EXPR kestrun_end "${kestrun_begin} + ${kestrun_length}")
string(SUBSTRING "${kestrun_wrapper_text}" ${kestrun_end} -1 kestrun_wrapper_tail)
file(READ "${PROJECT_SOURCE_DIR}/plugin/Vst3StateSplit.inc" kestrun_new_split)
set(kestrun_wrapper_text "#include \"plugin/Vst3StateGuard.h\"\n${kestrun_wrapper_head}${kestrun_new_split}${kestrun_wrapper_tail}")

target_link_libraries(Kestrun_VST3 PRIVATE kestrun_vst3_state)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/plugin/Vst3StateSplit.inc")
