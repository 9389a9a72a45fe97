# Locates the patched engine that scripts/engine.sh builds into its cache. The prefix follows the
# patch series, so a changed series makes CMake look for (and ask for) a new build.
set(ENGINE_PATCH_DIR ${CMAKE_SOURCE_DIR}/module/download/src/engine_ext/patches)
file(GLOB _engine_patch_files ${ENGINE_PATCH_DIR}/*)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_engine_patch_files})

if(DEFINED ENV{RERERIDAZE_ENGINE_PREFIX})
    set(ENGINE_PREFIX $ENV{RERERIDAZE_ENGINE_PREFIX})
else()
    if(WIN32)
        set(_engine_target --windows)
    endif()
    execute_process(
        COMMAND ${CMAKE_SOURCE_DIR}/scripts/engine.sh ${_engine_target} prefix
        OUTPUT_VARIABLE ENGINE_PREFIX
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE _engine_rc)
    if(NOT _engine_rc EQUAL 0)
        message(FATAL_ERROR "scripts/engine.sh prefix failed")
    endif()
endif()
option(RERERIDAZE_REQUIRE_ENGINE "fail when the patched engine is not built" ON)
if(NOT EXISTS ${ENGINE_PREFIX}/.complete)
    if(RERERIDAZE_REQUIRE_ENGINE)
        message(FATAL_ERROR "The patched engine is not built for this patch series "
                            "(${ENGINE_PREFIX}); run scripts/engine.sh ${_engine_target} build")
    endif()
    # Development builds of the engine-independent parts only.
    message(WARNING "Engine not built (${ENGINE_PREFIX}): engine-dependent targets are skipped")
    set(ENGINE_FOUND OFF)
    return()
endif()
message(STATUS "Engine: ${ENGINE_PREFIX}")

# A build directory configured for an earlier patch series caches that engine's location: drop it.
if(DEFINED CACHE{LibtorrentRasterbar_DIR})
    string(FIND "${LibtorrentRasterbar_DIR}" "${ENGINE_PREFIX}/" _engine_dir_pos)
    if(NOT _engine_dir_pos EQUAL 0)
        unset(LibtorrentRasterbar_DIR CACHE)
    endif()
endif()
# NO_CMAKE_FIND_ROOT_PATH: a cross build's engine lies in the cache, outside the target root.
find_package(LibtorrentRasterbar REQUIRED CONFIG PATHS ${ENGINE_PREFIX} NO_DEFAULT_PATH
             NO_CMAKE_FIND_ROOT_PATH)
set(ENGINE_FOUND ON)
