#include "web_picks.h"

#include <algorithm>
#include <cstdint>

namespace TQ::engine_ext {

namespace {

// Beside peers: one run at a time of at least this many bytes, the next asked for once a quarter
// of it is left, so that the server seldom waits for a request.
constexpr std::int64_t kBesidePeersRun = 256 * 1024;
// Below this the swarm does not count as giving (the default of limit speed mode's limit).
constexpr int kSwarmFloor = 200 * 1024;

int BlocksPerPiece(const WebBudgetInput& in) {
    return std::max(1, in.piece_size / std::max(1, in.block_size));
}

}  // namespace

int WebRequestBudget(const WebBudgetInput& in) {
    if (in.piece_size <= 0 || in.block_size <= 0)
        return 0;
    const int per_piece = BlocksPerPiece(in);
    if (in.beside_peers) {
        const auto pieces = static_cast<int>(
            std::max<std::int64_t>(1, (kBesidePeersRun + in.piece_size - 1) / in.piece_size));
        const int run = pieces * per_piece;
        return in.outstanding_blocks <= run / 4 ? run : 0;
    }
    // Alone, or beside seeds only: the engine's own range, in whole pieces. A long reply is
    // what limit speed mode cuts when the swarm turns out fast enough.
    const int target = std::max(per_piece, in.default_blocks / per_piece * per_piece);
    if (in.outstanding_blocks > target / 2)
        return 0;
    return target - in.outstanding_blocks;
}

int WebPickStart(const std::vector<bool>& pickable, int continue_from, bool beside_peers,
                 std::uint32_t seed) {
    const int n = static_cast<int>(pickable.size());
    if (!beside_peers && continue_from >= 0 && continue_from < n &&
        pickable[static_cast<std::size_t>(continue_from)])
        return continue_from;
    std::vector<int> free;
    for (int i = 0; i < n; ++i)
        if (pickable[static_cast<std::size_t>(i)])
            free.push_back(i);
    if (free.empty())
        return -1;
    return free[seed % free.size()];
}

bool WebSwarmIsEnough(int bt_rate, int web_rate) {
    return bt_rate >= std::max(web_rate, kSwarmFloor);
}

}  // namespace TQ::engine_ext
