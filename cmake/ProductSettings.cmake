# Product settings fixed at build time. Each can be overridden for one process by the
# environment variable named in module/common/KVProductSettings.h.
set(RERERIDAZE_SIGNING_CONSTANT "{6F1C2A3B-9D4E-4F5A-8B7C-1D2E3F4A5B6C}" CACHE STRING
    "shared connect-signing constant (braced GUID, 38 characters)")
set(RERERIDAZE_TOKEN_MARKER "RERERIDAZE-TOKEN-V1:" CACHE STRING
    "session-token marker (20 characters)")
set(RERERIDAZE_TRACKERS "" CACHE STRING
    "built-in tracker hosts, comma-separated, primary first (empty: none)")
set(RERERIDAZE_STAT_SERVER "" CACHE STRING
    "statistics server scheme, host and optional port (empty: uploads fail at once)")
set(RERERIDAZE_STAT_KEY "KVFrameWorkStat-key-3" CACHE STRING "statistics encoding key")
set(RERERIDAZE_DISPLAY_NAME "TQDownloadPlatform" CACHE STRING "product display name of this module")
set(RERERIDAZE_PRODUCT_KEY "${RERERIDAZE_DISPLAY_NAME}" CACHE STRING
    "product key (the per-user store's folder)")
set(RERERIDAZE_CHANNEL "1" CACHE STRING "channel number")
set(RERERIDAZE_SUBCHANNEL_KEY "TQsubchannelKey2024ZADod" CACHE STRING
    "sub-channel key (24 characters)")
if(WIN32)
    set(_crash_reporter "TQBugReport.exe")
else()
    set(_crash_reporter "TQBugReport")
endif()
set(RERERIDAZE_CRASH_REPORTER "${_crash_reporter}" CACHE STRING
    "crash reporter program beside the executable")
set(RERERIDAZE_PORT_RANGE "6881-50000" CACHE STRING "control server port range")

string(LENGTH "${RERERIDAZE_SIGNING_CONSTANT}" _len)
if(NOT _len EQUAL 38)
    message(FATAL_ERROR "RERERIDAZE_SIGNING_CONSTANT must be 38 characters")
endif()
string(LENGTH "${RERERIDAZE_TOKEN_MARKER}" _len)
if(NOT _len EQUAL 20)
    message(FATAL_ERROR "RERERIDAZE_TOKEN_MARKER must be 20 characters")
endif()
string(LENGTH "${RERERIDAZE_SUBCHANNEL_KEY}" _len)
if(NOT _len EQUAL 24)
    message(FATAL_ERROR "RERERIDAZE_SUBCHANNEL_KEY must be 24 characters")
endif()

configure_file(${CMAKE_SOURCE_DIR}/module/common/product_defaults.h.in
               ${CMAKE_BINARY_DIR}/generated/product_defaults.h @ONLY)
