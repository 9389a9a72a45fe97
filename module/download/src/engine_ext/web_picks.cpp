#include "web_picks.h"

#include <algorithm>
#include <cstdint>

namespace TQ::engine_ext {

namespace {

// Beside peers: one run at a time of at least this many bytes, and one more queued behind it so
// the server never waits for the next request.
constexpr std::int64_t kBesidePeersRun = 256 * 1024;
// Alone: the bytes the connection moves in this many seconds, at least kAloneMinimum. A peer
// may show up at any moment, so even alone nothing is asked for far ahead.
constexpr std::int64_t kAloneSeconds = 4;
constexpr std::int64_t kAloneMinimum = 1024 * 1024;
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
    const std::int64_t bytes = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::max(in.rate, 0)) * kAloneSeconds, kAloneMinimum,
        std::max<std::int64_t>(kAloneMinimum,
                               static_cast<std::int64_t>(in.default_blocks) * in.block_size));
    // whole pieces, at least one
    const int target = std::max(per_piece, static_cast<int>(bytes / in.piece_size) * per_piece);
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
