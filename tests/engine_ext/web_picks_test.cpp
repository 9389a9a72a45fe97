#include "web_picks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace TQ::engine_ext {
namespace {

constexpr int kKiB = 1024;
constexpr int kMiB = 1024 * kKiB;
constexpr int kBlock = 16 * kKiB;
// 16 MiB, the engine's range for a web seed
constexpr int kDefaultBlocks = 1024;

struct BudgetCase {
    const char* name;
    WebBudgetInput in;
    int blocks;
};

// downloaded, piece size, block size, default blocks, outstanding, beside peers, beside seeds,
// keeps alive
const BudgetCase kBudgetCases[] = {
    {"beside peers: one 256 KiB piece at a time",
     {0, 256 * kKiB, kBlock, kDefaultBlocks, 0, true},
     16},
    {"beside peers: the next run once a quarter of one is left",
     {0, 256 * kKiB, kBlock, kDefaultBlocks, 4, true},
     16},
    {"beside peers: more than a quarter outstanding waits",
     {0, 256 * kKiB, kBlock, kDefaultBlocks, 5, true},
     0},
    {"beside peers: small pieces make a 256 KiB run",
     {0, 16 * kKiB, kBlock, kDefaultBlocks, 0, true},
     16},
    {"beside peers: a large piece is one run", {0, 4 * kMiB, kBlock, kDefaultBlocks, 0, true}, 256},
    {"beside peers: what has arrived does not matter",
     {std::int64_t{1} << 32, 256 * kKiB, kBlock, kDefaultBlocks, 0, true},
     16},
    {"alone, fresh: a 256 KiB run", {0, 256 * kKiB, kBlock, kDefaultBlocks, 0, false}, 16},
    {"alone: grows with what has arrived",
     {kMiB, 256 * kKiB, kBlock, kDefaultBlocks, 0, false},
     64},
    {"alone, from a server that closes after each reply: the engine's range",
     {0, 256 * kKiB, kBlock, kDefaultBlocks, 0, false, false, false},
     1024},
    {"alone: the engine's range, no more",
     {std::int64_t{1} << 32, 256 * kKiB, kBlock, kDefaultBlocks, 0, false},
     1024},
    {"alone: tops up once half has arrived",
     {64 * kMiB, 256 * kKiB, kBlock, kDefaultBlocks, 512, false},
     512},
    // a piece left partly requested stops the engine from picking contiguous runs
    {"alone: tops up in whole pieces",
     {64 * kMiB, 256 * kKiB, kBlock, kDefaultBlocks, 500, false},
     512},
    {"alone, fresh: tops up by a whole piece",
     {0, 256 * kKiB, kBlock, kDefaultBlocks, 3, false},
     16},
    {"alone: waits while more than half is outstanding",
     {64 * kMiB, 256 * kKiB, kBlock, kDefaultBlocks, 513, false},
     0},
    {"beside seeds only: the engine's range from the start",
     {0, 256 * kKiB, kBlock, kDefaultBlocks, 0, false, true},
     1024},
    {"alone: whole pieces", {64 * kMiB, 3 * kMiB, kBlock, kDefaultBlocks, 0, false}, 960},
    {"alone, fresh: at least one piece", {0, 3 * kMiB, kBlock, kDefaultBlocks, 0, false}, 192},
    {"alone: a piece above the range", {0, 32 * kMiB, kBlock, kDefaultBlocks, 0, false}, 2048},
    {"no torrent geometry", {kMiB, 0, kBlock, kDefaultBlocks, 0, true}, 0},
};

TEST(WebRequestBudget, Cases) {
    for (const auto& c : kBudgetCases)
        EXPECT_EQ(WebRequestBudget(c.in), c.blocks) << c.name;
}

std::vector<bool> Pieces(const std::string& map) {
    std::vector<bool> out;
    for (char ch : map)
        out.push_back(ch == '.');
    return out;
}

// '.' pickable, 'x' not
TEST(WebPickStart, KeepsStreamingWhileTheNextPieceIsFree) {
    for (const bool beside : {false, true}) {
        EXPECT_EQ(WebPickStart(Pieces("xx....xx"), 3, beside, 12345), 3);
        EXPECT_EQ(WebPickStart(Pieces("xx....xx"), 2, beside, 0), 2);
    }
    // the next piece is taken or past the end: another free one
    EXPECT_EQ(WebPickStart(Pieces("x.xx"), 2, false, 0), 1);
    EXPECT_EQ(WebPickStart(Pieces("x.xx"), 4, true, 7), 1);
}

TEST(WebPickStart, NothingPickable) {
    for (const bool beside : {false, true}) {
        EXPECT_EQ(WebPickStart(Pieces("xxxx"), -1, beside, 7), -1);
        EXPECT_EQ(WebPickStart(Pieces(""), -1, beside, 7), -1);
        EXPECT_EQ(WebPickStart(Pieces("xxxx"), 2, beside, 7), -1);
    }
}

// How often each piece is the start over `rounds` seeds.
std::vector<int> Starts(const std::vector<bool>& map, int continue_from, bool beside,
                        std::uint32_t rounds) {
    std::vector<int> seen(map.size(), 0);
    for (std::uint32_t seed = 0; seed < rounds; ++seed) {
        const int start = WebPickStart(map, continue_from, beside, seed);
        EXPECT_GE(start, 0);
        EXPECT_TRUE(map[static_cast<std::size_t>(start)]) << start;
        ++seen[static_cast<std::size_t>(start)];
    }
    return seen;
}

TEST(WebPickStart, WithNothingToGoByAnyFreePieceCanStart) {
    // alone, every free piece; beside peers before anybody has anything, every piece
    const auto map = Pieces("..xx....x.......");
    const auto alone = Starts(map, 8, false, 1600);
    for (std::size_t i = 0; i < map.size(); ++i)
        EXPECT_EQ(alone[i] > 0, map[i]) << i;
    const auto fresh = Starts(std::vector<bool>(64, true), -1, true, 6400);
    for (std::size_t i = 0; i < fresh.size(); ++i)
        EXPECT_GT(fresh[i], 0) << i;
}

TEST(WebPickStart, BesidePeersJumpsIntoTheMiddleOfALongFreeRun) {
    // free runs of 2, 1 and 24 pieces; someone streaming through a run is at its head
    const auto map = Pieces("x..x.xxx........................xxx");
    const auto seen = Starts(map, 34, true, 1000);
    int in_long = 0;
    for (int i = 8; i < 32; ++i) {
        in_long += seen[static_cast<std::size_t>(i)];
        // the middle half of the run only
        if (i < 14 || i > 26) {
            EXPECT_EQ(seen[static_cast<std::size_t>(i)], 0) << i;
        }
    }
    // the short runs are chosen seldom, and then at their far end
    EXPECT_GT(in_long, 980);
    EXPECT_EQ(seen[1], 0);
    // many clients jumping at once spread over the middle
    int distinct = 0;
    for (int i = 8; i < 32; ++i)
        distinct += seen[static_cast<std::size_t>(i)] > 0;
    EXPECT_GE(distinct, 12);
}

TEST(WebSwarmIsEnough, TheWebWaitsOnlyForAFastEnoughSwarm) {
    struct Case {
        const char* name;
        int bt_rate;
        int web_rate;
        bool enough;
    } const cases[] = {
        {"swarm faster than the web", 8 * kMiB, 2 * kMiB, true},
        {"swarm as fast as the web", 2 * kMiB, 2 * kMiB, true},
        {"swarm slower than the web", kMiB, 2 * kMiB, false},
        {"idle web, swarm above the floor", 200 * kKiB, 0, true},
        {"idle web, swarm below the floor", 200 * kKiB - 1, 0, false},
        {"nothing moves", 0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebSwarmIsEnough(c.bt_rate, c.web_rate), c.enough) << c.name;
}

}  // namespace
}  // namespace TQ::engine_ext
