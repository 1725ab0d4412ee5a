# Replaces the one occurrence of old by new in the variable named; configuring fails if old is
# not there exactly once, so a patch of the framework's source never applies to another version.
function(kestrun_replace_once variable old new)
    string(FIND "${${variable}}" "${old}" first)
    string(FIND "${${variable}}" "${old}" last REVERSE)
    if(first LESS 0 OR NOT first EQUAL last)
        message(FATAL_ERROR "The framework's source is not the one this build patches: "
                            "expected exactly one\n${old}")
    endif()
    string(REPLACE "${old}" "${new}" replaced "${${variable}}")
    set(${variable} "${replaced}" PARENT_SCOPE)
endfunction()

# The unit of a framework module (the target juce_gui_basics compiles juce_gui_basics.cpp) in
# out_unit, and the path of one of the files it includes, relative to the module's folder, in
# out_file; configuring fails when either is not there (another framework layout).
function(kestrun_find_module_file module_target relative_path out_unit out_file)
    get_target_property(sources ${module_target} INTERFACE_SOURCES)
    set(unit "${sources}")
    list(FILTER unit INCLUDE REGEX "/${module_target}\\.cpp$")
    get_filename_component(folder "${unit}" DIRECTORY)
    if(NOT EXISTS "${unit}" OR NOT EXISTS "${folder}/${relative_path}")
        message(FATAL_ERROR "The framework's ${module_target} unit and its ${relative_path} were not found beside \"${unit}\"")
    endif()
    set(${out_unit} "${unit}" PARENT_SCOPE)
    set(${out_file} "${folder}/${relative_path}" PARENT_SCOPE)
endfunction()

# Writes one more patched file of a unit (the text in the variable named patched_text_var) into the
# build tree's framework-patched folder as patched_name, beside the unit's copy that
# kestrun_compile_patched_unit writes, only when it changes; original_path is the file the patch
# was made from: configuring again follows changes of it.
function(kestrun_write_patched_file patched_name patched_text_var original_path)
    set(folder "${CMAKE_BINARY_DIR}/framework-patched")
    file(WRITE "${folder}/${patched_name}.new" "${${patched_text_var}}")
    configure_file("${folder}/${patched_name}.new" "${folder}/${patched_name}" COPYONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original_path}")
endfunction()

# Compiles a framework module's unit from a patched copy. The unit's text (the variable named
# unit_text_var), in which the include of one of its files was pointed at patched_name, and that
# file's patched text (the variable named patched_text_var) are written into the build tree's
# framework-patched folder, only when they change so that a new configure rebuilds nothing, and
# the module's sources name the copy of the unit instead of the framework's. original_path is the
# file the patch was made from: configuring again follows changes of it.
function(kestrun_compile_patched_unit module_target unit_path unit_text_var patched_name patched_text_var original_path)
    set(folder "${CMAKE_BINARY_DIR}/framework-patched")
    get_filename_component(unit_name "${unit_path}" NAME)
    get_filename_component(module_folder "${unit_path}" DIRECTORY)
    kestrun_write_patched_file(${patched_name} ${patched_text_var} "${original_path}")
    file(WRITE "${folder}/${unit_name}.new" "${${unit_text_var}}")
    configure_file("${folder}/${unit_name}.new" "${folder}/${unit_name}" COPYONLY)

    get_target_property(sources ${module_target} INTERFACE_SOURCES)
    string(REPLACE "." "\\." unit_pattern "${unit_name}")
    list(TRANSFORM sources REPLACE ".*/${unit_pattern}$" "${folder}/${unit_name}")
    set_property(TARGET ${module_target} PROPERTY INTERFACE_SOURCES ${sources})
    # The copy's own includes are relative to the framework's module folder.
    set_source_files_properties("${folder}/${unit_name}" PROPERTIES INCLUDE_DIRECTORIES "${module_folder}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${unit_path}" "${original_path}")
endfunction()
