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

// rate, piece size, block size, default blocks, outstanding, beside peers
const BudgetCase kBudgetCases[] = {
    {"beside peers: one 256 KiB piece at a time",
     {2 * kMiB, 256 * kKiB, kBlock, kDefaultBlocks, 0, true},
     16},
    {"beside peers: the next run queued behind one",
     {2 * kMiB, 256 * kKiB, kBlock, kDefaultBlocks, 16, true},
     16},
    {"beside peers: two runs outstanding wait",
     {2 * kMiB, 256 * kKiB, kBlock, kDefaultBlocks, 17, true},
     0},
    {"beside peers: small pieces make a 256 KiB run",
     {2 * kMiB, 16 * kKiB, kBlock, kDefaultBlocks, 0, true},
     16},
    {"beside peers: a large piece is one run",
     {2 * kMiB, 4 * kMiB, kBlock, kDefaultBlocks, 0, true},
     256},
    {"beside peers: the rate does not matter",
     {64 * kMiB, 256 * kKiB, kBlock, kDefaultBlocks, 0, true},
     16},
    {"alone, no rate yet: 1 MiB", {0, 256 * kKiB, kBlock, kDefaultBlocks, 0, false}, 64},
    {"alone: four seconds of the rate",
     {2 * kMiB, 256 * kKiB, kBlock, kDefaultBlocks, 0, false},
     512},
    {"alone: tops up once half has arrived",
     {2 * kMiB, 256 * kKiB, kBlock, kDefaultBlocks, 256, false},
     256},
    {"alone: waits while more than half is outstanding",
     {2 * kMiB, 256 * kKiB, kBlock, kDefaultBlocks, 257, false},
     0},
    {"alone: never beyond the engine's range",
     {100 * kMiB, 256 * kKiB, kBlock, kDefaultBlocks, 0, false},
     kDefaultBlocks},
    {"alone: whole pieces, at least one", {0, 4 * kMiB, kBlock, kDefaultBlocks, 0, false}, 256},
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
    EXPECT_EQ(WebPickStart(Pieces("xx....xx"), 3, 12345), 3);
    EXPECT_EQ(WebPickStart(Pieces("xx....xx"), 2, 0), 2);
}

TEST(WebPickStart, NothingPickable) {
    EXPECT_EQ(WebPickStart(Pieces("xxxx"), -1, 7), -1);
    EXPECT_EQ(WebPickStart(Pieces(""), -1, 7), -1);
    EXPECT_EQ(WebPickStart(Pieces("xxxx"), 2, 7), -1);
}

TEST(WebPickStart, LeavesAStreamThatReachedAPeersPieces) {
    // the next piece is taken: start in the middle half of the longest free run (12..27)
    const auto map = Pieces("....x..xxxxx................xxxx");
    for (std::uint32_t seed = 0; seed < 5000; seed += 7) {
        const int first = WebPickStart(map, 5 - 1, seed);
        EXPECT_GE(first, 12 + 4) << seed;
        EXPECT_LT(first, 12 + 4 + 8) << seed;
    }
}

TEST(WebPickStart, FreshClientsSpreadOverTheWholeTorrent) {
    const std::vector<bool> all(128, true);
    std::vector<int> seen(128, 0);
    for (std::uint32_t seed = 0; seed < 128 * 256; seed += 256)
        ++seen[static_cast<std::size_t>(WebPickStart(all, -1, seed))];
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], 1) << i;
}

TEST(WebPickStart, ShortRunsAndTies) {
    // two runs of two: the seed picks the run, then the piece within it
    const auto map = Pieces("..xx..x");
    EXPECT_EQ(WebPickStart(map, -1, 0), 0);
    EXPECT_EQ(WebPickStart(map, -1, 1), 4);
    EXPECT_EQ(WebPickStart(map, -1, 1 + 256), 5);
    // a single free piece
    EXPECT_EQ(WebPickStart(Pieces("xxx.x"), 0, 99), 3);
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
