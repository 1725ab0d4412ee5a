# Warning set for the project's own code. JUCE's headers come in as system
# headers (see KestrunJuce.cmake), so these apply to our sources only.
add_library(kestrun_warnings INTERFACE)
target_compile_options(kestrun_warnings INTERFACE
    -Wall
    -Wextra
    -Wpedantic
    -Wshadow
    -Wnon-virtual-dtor
    -Woverloaded-virtual
    -Wimplicit-fallthrough
    -Wcast-align
    -Wformat=2
    -Wmissing-declarations)
option(KESTRUN_WERROR "Treat warnings in the project's own code as errors" OFF)
if(KESTRUN_WERROR)
    target_compile_options(kestrun_warnings INTERFACE -Werror)
endif()

# Every subsystem library is created through this so they share one shape.
function(kestrun_add_library name)
    add_library(${name} STATIC ${ARGN})
    target_link_libraries(${name} PRIVATE kestrun_warnings)
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    # The plug-in module exports only its entry points.
    set_target_properties(${name} PROPERTIES
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
endfunction()
