# The distribution's hardening flags, as Debian packages are built with them (dpkg-buildflags with
# every hardening feature: fortify, stack protector, format checks, relro, bindnow; PIE is the
# compiler's default). Only the hardening part is taken: optimisation and debug information stay
# the build type's, -ffile-prefix-map would name the checkout (and split the shared compiler
# cache), and -Wdate-time warns about the build date the program reports on purpose.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
    message(WARNING "dpkg-buildflags not found (package dpkg-dev): building without the "
                    "distribution's hardening flags")
    return()
endif()

function(_rereridaze_buildflags var out)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${DPKG_BUILDFLAGS} --get ${var}
        OUTPUT_VARIABLE flags
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${var} failed")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(g.*|O.*|ffile-prefix-map=.*|fdebug-prefix-map=.*|Wdate-time)$")
    set(${out} ${flags} PARENT_SCOPE)
endfunction()

_rereridaze_buildflags(CPPFLAGS _hardening_cpp)
_rereridaze_buildflags(CXXFLAGS _hardening_cxx)
_rereridaze_buildflags(LDFLAGS _hardening_ld)
add_compile_options(${_hardening_cpp} ${_hardening_cxx})
add_link_options(${_hardening_ld})
message(STATUS "Hardening: ${_hardening_cpp} ${_hardening_cxx} ${_hardening_ld}")
