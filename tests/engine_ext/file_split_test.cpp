/*
 * Checks how a large file is cut into numbered parts and which request paths lose their trailing
 * slash, each from a table of inputs and expected results.
 */
#include "file_split.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace TQ::engine_ext {
namespace {

struct SplitCase {
    std::int64_t size;
    std::vector<std::int64_t> part_sizes;  // empty: kept whole
};

TEST(FileSplit, PartSizes) {
    // A part holds at most 4294967295 bytes, and a file of just that size stays whole. Twice that
    // size gives two full parts and an empty third; 10000000000 leaves 10000000000 - 2 *
    // 4294967295 = 1410065410 for the third.
    const SplitCase cases[] = {
        {0, {}},
        {1, {}},
        {4294967295, {}},
        {4294967296, {4294967295, 1}},
        {8589934590, {4294967295, 4294967295, 0}},
        {8589934591, {4294967295, 4294967295, 1}},
        {10000000000, {4294967295, 4294967295, 1410065410}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::vector<SplitPart> parts = SplitFileParts("a.kvz", c.size);
        ASSERT_EQ(parts.size(), c.part_sizes.size());
        std::int64_t total = 0;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].path, "a.kvz.part" + std::to_string(i));
            EXPECT_EQ(parts[i].size, c.part_sizes[i]);
            total += parts[i].size;
        }
        // A file kept whole has no parts, so there is no sum to compare.
        if (!parts.empty()) {
            EXPECT_EQ(total, c.size);
        }
    }
}

TEST(FileSplit, LongNamesStayDistinct) {
    // The part names are 306 characters long and differ only in the last one, so any shortening at
    // the end would make them equal.
    const std::string path(300, 'n');
    const std::vector<SplitPart> parts = SplitFileParts(path, 4294967296);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].path, path + ".part0");
    EXPECT_EQ(parts[1].path, path + ".part1");
}

TEST(FileSplit, TrailingSlashRule) {
    // In the rows that drop the slash, ".kvz" stands right before ".part" and a number, in the
    // last path component.
    const struct {
        const char* file_path;
        bool drops;
    } cases[] = {
        {"a.kvz.part0", true},
        {"a.kvz.part12", true},
        {"x.kvz.y.kvz.part3", true},
        {"a.bin.part0", false},
        {"a.kvz", false},
        {"a.kvz.bin.part0", false},
        {"a.kvzz.part0", false},
        {"a.kvz.par", false},
        {"dir/a.kvz.part1", true},
        {"a.kvz/b.part1", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitRequestDropsTrailingSlash(c.file_path), c.drops) << c.file_path;
    }
}

}  // namespace
}  // namespace TQ::engine_ext
