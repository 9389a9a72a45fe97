// Whether this machine is an internet-cafe (net bar) machine.
#pragma once

namespace TQ {

class KVNetbarDetect {
public:
    // Net-bar management software has no Linux counterpart to look for.
    static bool IsNetBar() { return false; }
};

}  // namespace TQ
