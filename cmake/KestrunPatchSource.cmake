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
