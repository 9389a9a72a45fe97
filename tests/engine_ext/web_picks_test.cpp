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
    {"beside peers: the next run once a quarter of one is left",
     {2 * kMiB, 256 * kKiB, kBlock, kDefaultBlocks, 4, true},
     16},
    {"beside peers: more than a quarter outstanding waits",
     {2 * kMiB, 256 * kKiB, kBlock, kDefaultBlocks, 5, true},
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
    {"alone: the engine's range", {0, 256 * kKiB, kBlock, kDefaultBlocks, 0, false}, 1024},
    {"alone: the rate does not matter",
     {64 * kMiB, 256 * kKiB, kBlock, kDefaultBlocks, 0, false},
     1024},
    {"alone: tops up once half has arrived",
     {2 * kMiB, 256 * kKiB, kBlock, kDefaultBlocks, 512, false},
     512},
    {"alone: waits while more than half is outstanding",
     {2 * kMiB, 256 * kKiB, kBlock, kDefaultBlocks, 513, false},
     0},
    {"alone: whole pieces", {0, 3 * kMiB, kBlock, kDefaultBlocks, 0, false}, 960},
    {"alone: at least one piece", {0, 32 * kMiB, kBlock, kDefaultBlocks, 0, false}, 2048},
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
TEST(WebPickStart, AloneKeepsStreamingWhileTheNextPieceIsFree) {
    EXPECT_EQ(WebPickStart(Pieces("xx....xx"), 3, false, 12345), 3);
    EXPECT_EQ(WebPickStart(Pieces("xx....xx"), 2, false, 0), 2);
    // the next piece is taken or past the end: a random free one
    EXPECT_EQ(WebPickStart(Pieces("x.xx"), 2, false, 0), 1);
    EXPECT_EQ(WebPickStart(Pieces("x.xx"), 4, false, 7), 1);
}

TEST(WebPickStart, NothingPickable) {
    for (const bool beside : {false, true}) {
        EXPECT_EQ(WebPickStart(Pieces("xxxx"), -1, beside, 7), -1);
        EXPECT_EQ(WebPickStart(Pieces(""), -1, beside, 7), -1);
        EXPECT_EQ(WebPickStart(Pieces("xxxx"), 2, beside, 7), -1);
    }
}

TEST(WebPickStart, RunsStartAtAnyFreePieceWithEqualChance) {
    // beside peers even the piece right after the last request is only one choice among all
    const auto map = Pieces("..xx....x.......");
    std::vector<int> seen(map.size(), 0);
    for (std::uint32_t seed = 0; seed < 1300; ++seed)
        ++seen[static_cast<std::size_t>(WebPickStart(map, 4, true, seed))];
    for (std::size_t i = 0; i < map.size(); ++i) {
        if (map[i])
            EXPECT_EQ(seen[i], 100) << i;
        else
            EXPECT_EQ(seen[i], 0) << i;
    }
    // alone, a fresh connection starts anywhere too
    const std::vector<bool> all(128, true);
    std::vector<int> fresh(128, 0);
    for (std::uint32_t seed = 0; seed < 128; ++seed)
        ++fresh[static_cast<std::size_t>(WebPickStart(all, -1, false, seed))];
    for (std::size_t i = 0; i < fresh.size(); ++i)
        EXPECT_EQ(fresh[i], 1) << i;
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
