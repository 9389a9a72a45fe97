#pragma once

#include <cstdint>
#include <vector>

namespace TQ::engine_ext {

// What a web seed connection asks for, so that a swarm of clients fetching the same content
// takes each piece from the web about once: beside downloading BitTorrent peers a web
// connection asks for a little at a time from pieces no peer can give; alone or beside seeds it
// asks for the engine's usual range.
struct WebBudgetInput {
    std::int64_t downloaded = 0;  // payload bytes the torrent has received in this session
    int piece_size = 0;           // bytes
    int block_size = 0;           // bytes
    // blocks the engine would ask a web server for in one range
    int default_blocks = 0;
    // blocks requested on the connection and not received yet
    int outstanding_blocks = 0;
    // downloading BitTorrent peers are connected: a swarm that may fetch from the same server
    bool beside_peers = false;
    // seeds are connected and no other BitTorrent peer
    bool beside_seeds = false;
    // the server has not closed a connection after its reply
    bool keeps_alive = true;
};

// Blocks to request on the connection now, as one contiguous run where possible; 0 to wait
// until more of what is outstanding has arrived.
int WebRequestBudget(const WebBudgetInput& in);

// The first piece of the connection's next run among `pickable` (pieces nobody can give us
// and nothing of which is requested), or -1 when there is none. A connection streams on from
// `continue_from` (the piece after its last request, -1 if none) while that piece is pickable.
// Otherwise, alone or before anybody has anything, it starts at a random pickable piece. Beside
// BitTorrent peers it jumps into the middle of a long run of pickable pieces: clients of the
// same server cannot see each other's web requests, but one streaming through such a run is at
// its head. `seed` is random.
int WebPickStart(const std::vector<bool>& pickable, int continue_from, bool beside_peers,
                 std::uint32_t seed);

// When BitTorrent peers have every piece a web connection could take, whether they deliver
// enough for it to wait: at least what the connection itself moves, and at least the default
// limit of limit speed mode. Otherwise the web takes what nobody has requested, so a slow
// swarm never makes a download slower than its web seed.
bool WebSwarmIsEnough(int bt_rate, int web_rate);

}  // namespace TQ::engine_ext
