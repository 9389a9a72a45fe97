// Environment for an engine session started inside a test process: loopback only, no built-in
// trackers.
#pragma once

#include <cstdlib>

namespace TQ::testing {

inline void UseLoopbackEngine() {
    ::setenv("RERERIDAZE_ENGINE_SETTINGS",
             "enable_dht=false,enable_lsd=false,enable_upnp=false,enable_natpmp=false,"
             "listen_interfaces=127.0.0.1:0",
             1);
    ::setenv("RERERIDAZE_TRACKERS", "", 1);
}

}  // namespace TQ::testing
