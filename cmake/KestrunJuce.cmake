# The JUCE modules are compiled exactly once, into kestrun_juce, and every
# target (plug-in, tests, tools, benchmarks) links that library. The module
# targets are linked PRIVATE so that their sources are not compiled again in
# every consumer; include paths and definitions are re-exported by hand.

# Debian's JUCE leaves the codecs and image libraries to the system.
pkg_check_modules(KESTRUN_SYSTEM_CODECS REQUIRED IMPORTED_TARGET
    flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)

add_library(kestrun_juce STATIC "${CMAKE_CURRENT_LIST_DIR}/juce_library.cpp")

target_link_libraries(kestrun_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_audio_basics
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_audio_devices
        juce::juce_audio_utils
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags
        PkgConfig::KESTRUN_SYSTEM_CODECS)

target_compile_definitions(kestrun_juce
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_PLUGINHOST_VST3=1
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_MODAL_LOOPS_PERMITTED=0)

set_target_properties(kestrun_juce PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

# Consumers see the modules' headers as system headers (our warnings do not
# apply to them) and get exactly the definitions the library was built with.
target_include_directories(kestrun_juce SYSTEM INTERFACE
    $<TARGET_PROPERTY:kestrun_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(kestrun_juce INTERFACE
    $<TARGET_PROPERTY:kestrun_juce,COMPILE_DEFINITIONS>)

# Linking the modules PRIVATE still hands their system libraries (ALSA,
# freetype, rt, dl, pthread) to consumers as link-only dependencies.

# The framework's own source is compiled from patched copies in a few places, each mend in a file
# of its own in this folder that says what it mends and why: the Linux window
# (KestrunQuietPeer.cmake, KestrunClickFocus.cmake, KestrunHostKeys.cmake), the parameter state
# (KestrunParameterState.cmake) and the MIDI buffer (KestrunMidiBuffer.cmake), applied here, and
# the VST3 wrapper (KestrunVst3StateSplit.cmake, KestrunRestingMessageThread.cmake,
# KestrunViewRunLoops.cmake, KestrunWrapperDeleteHold.cmake, applied in plugin/CMakeLists.txt).
include("${CMAKE_CURRENT_LIST_DIR}/KestrunPatchSource.cmake")

# The Linux window's mends change two files of the juce_gui_basics unit, whose texts they share in
# kestrun_window (native/juce_linux_Windowing.cpp) and kestrun_x_window
# (native/x11/juce_linux_XWindowSystem.cpp); the unit is then compiled from a copy that includes
# the mended files.
kestrun_find_module_file(juce_gui_basics native/juce_linux_Windowing.cpp kestrun_gui_unit kestrun_window_source)
kestrun_find_module_file(juce_gui_basics native/x11/juce_linux_XWindowSystem.cpp kestrun_gui_unit kestrun_x_window_source)
file(READ "${kestrun_window_source}" kestrun_window)
file(READ "${kestrun_x_window_source}" kestrun_x_window)
include("${CMAKE_CURRENT_LIST_DIR}/KestrunQuietPeer.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/KestrunClickFocus.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/KestrunHostKeys.cmake")
file(READ "${kestrun_gui_unit}" kestrun_gui_text)
kestrun_replace_once(kestrun_gui_text [=[#include "native/juce_linux_Windowing.cpp"]=]
                                      [=[#include "MendedLinuxWindowing.cpp"]=])
kestrun_replace_once(kestrun_gui_text [=[#include "native/x11/juce_linux_XWindowSystem.cpp"]=]
                                      [=[#include "MendedXWindowSystem.cpp"]=])
kestrun_write_patched_file(MendedXWindowSystem.cpp kestrun_x_window "${kestrun_x_window_source}")
kestrun_compile_patched_unit(juce_gui_basics "${kestrun_gui_unit}" kestrun_gui_text
                             MendedLinuxWindowing.cpp kestrun_window "${kestrun_window_source}")

include("${CMAKE_CURRENT_LIST_DIR}/KestrunParameterState.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/KestrunMidiBuffer.cmake")
