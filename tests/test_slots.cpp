// The slot table is checked at compile time; these tests pin the values that
// the rest of the program and the game rely on.
#include "PointerSlots.h"

#include <gtest/gtest.h>

#include <set>

using namespace korvath;

namespace {

// Pins slots with one word, several words and none; an empty slot has Location 0 as well as Count
// 0. Locations do not follow slot order: slot 55 lies below slot 54.
TEST(PointerSlots, KnownSlots)
{
    struct Case {
        int slot;
        std::int32_t count;
        std::int32_t location;
    };
    const Case cases[] = {
        {0, 1, 0x117DD4},    {1, 0, 0},           {2, 1, 0x117DD8},    {54, 1, 0x118120}, {55, 1, 0x117E80},
        {2085, 8, 0x119478}, {2150, 5, 0x11951C}, {2600, 1, 0x1199D0}, {2601, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PointerSlots[c.slot].Count, c.count) << c.slot;
        EXPECT_EQ(PointerSlots[c.slot].Location, c.location) << c.slot;
    }
}

TEST(PointerSlots, MultiWordSlotsAreExactlyTheListedOnes)
{
    // slot, count, first word, last word
    const std::int32_t listed[][4] = {
#include "multi_word_slots.inc"
    };
    std::set<int> multi;
    for (int n = 0; n < PointerSlots.Size; ++n)
        if (PointerSlots[n].Count > 1)
            multi.insert(n);
    // Equal sizes, together with each listed slot being found in multi, rule out an unlisted slot
    // with several words, as long as no row repeats. ASSERT stops here, before the rows are
    // compared.
    ASSERT_EQ(multi.size(), std::size(listed));
    for (const auto& row : listed) {
        EXPECT_TRUE(multi.count(row[0])) << row[0];
        EXPECT_EQ(PointerSlots[row[0]].Count, row[1]) << row[0];
        EXPECT_EQ(PointerSlots[row[0]].Location, row[2]) << row[0];
        // The last word starts 4 * (count - 1) bytes after the first: slot 2085, with 8 words from
        // 0x119478, ends at 0x119494.
        EXPECT_EQ(PointerSlots[row[0]].Location + 4 * (row[1] - 1), row[3]) << row[0];
    }
}

TEST(PointerSlots, WordsAreDistinctAndFillTheAreaWithTheUnusedWords)
{
    std::set<std::int32_t> words;
    int total = 0;
    for (int n = 0; n < PointerSlots.Size; ++n)
        for (std::int32_t w = 0; w < PointerSlots[n].Count; ++w, ++total)
            words.insert(PointerSlots[n].Location + 4 * w);
    // total counts a shared word each time it occurs while the set holds it once, so equal figures
    // mean that no two slots overlap.
    EXPECT_EQ(total, 1773);
    EXPECT_EQ(words.size(), 1773u);
    // insert reports false in second for a word already present, so an unused word that a slot
    // also claims, or one listed twice, fails here.
    for (const std::int32_t word : slotdata::kUnusedWords)
        EXPECT_TRUE(words.insert(word).second) << word;
    // From 0x117DD4 to 0x1199D0 is 0x1BFC bytes, or 1791 steps of 4, which leaves room for exactly
    // 1792 aligned words: 1773 used and 19 unused.
    EXPECT_EQ(words.size(), 1792u);
    EXPECT_EQ(*words.begin(), 0x117DD4);
    EXPECT_EQ(*words.rbegin(), 0x1199D0);
}

} // namespace
