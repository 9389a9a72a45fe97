# Run by CPack on its staging directory before it packs: strips the programs the way Debian's
# packaging helpers do, which plain stripping does not (the .comment section stays).
file(GLOB_RECURSE _programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
find_program(_strip NAMES strip REQUIRED)
foreach(_program IN LISTS _programs)
    execute_process(
        COMMAND ${_strip} --remove-section=.comment --remove-section=.note --strip-unneeded
                ${_program}
        RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "strip failed on ${_program}")
    endif()
endforeach()
