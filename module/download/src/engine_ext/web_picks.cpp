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

// A small generator seeded by the caller, so that picks can be replayed in tests.
class SplitMix {
public:
    explicit SplitMix(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t state_;
};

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
    // Beside seeds only, or from a server that closes after each reply (a connection per run,
    // and the connection that limit speed mode drops when the swarm turns out fast enough): the
    // engine's own range, in whole pieces. Otherwise, alone, it grows up to that with what the
    // torrent has received, since at first peers may be about to arrive: fresh clients would
    // each ask for the same long ranges before they see each other.
    const int most = std::max(per_piece, in.default_blocks / per_piece * per_piece);
    const auto ramp = in.beside_seeds || !in.keeps_alive
                          ? std::int64_t{most}
                          : std::max<std::int64_t>(kBesidePeersRun, in.downloaded) / in.block_size;
    const int target = std::max(
        per_piece, static_cast<int>(std::min<std::int64_t>(most, ramp)) / per_piece * per_piece);
    if (in.outstanding_blocks > target / 2)
        return 0;
    // whole pieces: once a piece is left partly requested, the engine stops picking contiguous
    // runs and the server gets a request per piece, out of order
    return std::max(per_piece, (target - in.outstanding_blocks) / per_piece * per_piece);
}

int WebPickStart(const std::vector<bool>& pickable, int continue_from, bool beside_peers,
                 std::uint32_t seed) {
    const int n = static_cast<int>(pickable.size());
    const auto free_at = [&](int i) {
        return i >= 0 && i < n && pickable[static_cast<std::size_t>(i)];
    };
    // Streaming on keeps a connection behind its own run: another client that jumped ahead
    // of it is found as a piece someone has, and the connection jumps too.
    if (free_at(continue_from))
        return continue_from;

    struct Gap {
        int begin;
        int length;
    };
    std::vector<Gap> gaps;
    int num_free = 0;
    for (int i = 0; i < n; ++i) {
        if (!free_at(i))
            continue;
        ++num_free;
        if (i > 0 && free_at(i - 1))
            ++gaps.back().length;
        else
            gaps.push_back({i, 1});
    }
    if (gaps.empty())
        return -1;
    SplitMix random(seed);
    // Alone, or when nobody has anything yet: nothing says where others are.
    if (!beside_peers || num_free == n) {
        auto left = static_cast<int>(random.Next() % static_cast<std::uint64_t>(num_free));
        for (const Gap& g : gaps) {
            if (left < g.length)
                return g.begin + left;
            left -= g.length;
        }
        return gaps.back().begin;
    }
    // Beside peers, a client streaming through a gap is at its head, fetching a piece nobody
    // else can see yet: jump into the middle of a long gap (the longer, the likelier), with
    // some spread so that clients jumping at the same moment seldom meet.
    std::uint64_t total = 0;
    for (const Gap& g : gaps)
        total += static_cast<std::uint64_t>(g.length) * static_cast<std::uint64_t>(g.length);
    std::uint64_t pick = random.Next() % total;
    const Gap* chosen = &gaps.back();
    for (const Gap& g : gaps) {
        const auto weight =
            static_cast<std::uint64_t>(g.length) * static_cast<std::uint64_t>(g.length);
        if (pick < weight) {
            chosen = &g;
            break;
        }
        pick -= weight;
    }
    if (chosen->length <= 2)
        return chosen->begin + chosen->length - 1;
    const int spread = chosen->length / 4;
    const int offset = static_cast<int>(random.Next() % static_cast<std::uint64_t>(2 * spread + 1));
    return chosen->begin + chosen->length / 2 - spread + offset;
}

bool WebSwarmIsEnough(int bt_rate, int web_rate) {
    return bt_rate >= std::max(web_rate, kSwarmFloor);
}

}  // namespace TQ::engine_ext
