// The dialogue pointer slot table: for each of the 2602 terminators of the
// dialogue text block, in text order, how many pointer words receive the
// pointer to the following string and where the first of them lies. Built at
// compile time from the digit rows and run starts below; the checks at the
// end of this file stop the build if the data ever stops adding up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvath {

struct TPointerSlot {
    std::int32_t Count;    // pointer words that receive the pointer, 0 to 8
    std::int32_t Location; // file offset of the first of them; 0 when Count is 0
};

namespace slotdata {

inline constexpr int kSlotCount = 2602;
inline constexpr std::int32_t kTextFirst = 0x101237;    // dialogue text range, first byte
inline constexpr std::int32_t kTextLast = 0x117DD3;     // dialogue text range, last byte
inline constexpr std::int32_t kAreaFirst = 0x117DD4;    // pointer area, first word
inline constexpr std::int32_t kAreaLastWord = 0x1199D0; // pointer area, last word
inline constexpr int kAreaWords = (kAreaLastWord - kAreaFirst) / 4 + 1;

struct RunStart {
    int slot;
    std::int32_t location;
};

// Digit rows: the first slot number, then one Count digit per slot in groups of five.
inline constexpr const char* kCountRows[] = {
    "0  10110 11111 11111 01111 01101 11111 01111 11110 11110 10011 11011 10111 01011 01011 10011 01001 01001 01001 "
    "01011 01101",
    "100  11111 10101 01100 10101 10111 10110 11111 01110 11111 11111 11010 00101 11001 11111 01000 11010 11101 12111 "
    "11000 01101",
    "200  00101 11011 11011 11110 10010 00010 10000 11101 10111 01111 11101 11101 11011 11011 11111 01101 11111 10011 "
    "10011 21000",
    "300  01111 10101 00111 10100 10110 01111 01001 01011 11011 11111 01101 11101 01110 10111 11010 11100 11110 11111 "
    "10011 01110",
    "400  11101 11011 01111 11110 11010 01111 01001 01111 11101 11111 01011 11011 11111 01111 10111 01111 11111 01011 "
    "11101 11011",
    "500  01011 01111 10101 00100 00012 11011 10100 11011 11111 01101 11111 11000 11101 01101 11111 10111 11000 11013 "
    "11010 11110",
    "600  01111 10161 11001 01111 11601 10101 00110 11111 11011 10111 11011 01101 11110 10011 00110 01111 11000 00111 "
    "01110 11101",
    "700  13110 11101 01000 21110 11010 11111 01011 01101 10101 11101 01131 01110 01001 11101 01011 10101 10100 01011 "
    "10111 01110",
    "800  10111 01111 01101 01001 11010 10111 11101 11101 01012 11111 10000 10010 11111 11111 00111 10112 10101 10110 "
    "10101 01001",
    "900  10101 01101 00110 11100 01110 11101 01111 00101 10111 10110 10110 01111 10101 10001 01011 01001 00101 10101 "
    "01111 01110",
    "1000  10111 11101 10110 10111 10101 11011 01111 01010 11010 10011 11101 01110 10111 11101 00111 10101 10101 01101 "
    "10100 10111",
    "1100  11111 11101 01101 01011 01011 10111 01011 11111 10111 11111 11011 10001 11010 10110 10111 11100 11110 10101 "
    "10101 10101",
    "1200  01010 10111 11111 10101 11011 11111 01110 11011 11111 01101 11000 11101 01110 10010 10110 21111 11011 11111 "
    "01011 01111",
    "1300  11110 10000 11100 11101 11100 01101 10110 11110 10101 11410 11101 10111 10110 10111 11001 11111 11101 00010 "
    "11111 10011",
    "1400  01011 11001 10110 00100 11101 00101 01110 01101 10111 11111 11011 01101 11110 11101 11101 10111 11110 10101 "
    "01101 10101",
    "1500  01010 11111 01101 20101 10010 10111 01110 11011 11011 01011 02111 01111 11010 10140 11101 01013 10011 11021 "
    "11000 10101",
    "1600  01101 01111 11111 10111 11011 11100 10111 01101 11101 00111 10011 10101 00100 01110 10101 01010 11011 11110 "
    "11111 11111",
    "1700  11111 01100 11110 10201 00111 11101 11110 01021 11111 11111 01110 11101 01111 01101 10000 10011 00111 11111 "
    "10100 10101",
    "1800  11011 00110 10111 11011 11111 11100 11011 11111 00010 10110 12401 01011 21001 01010 10101 00101 00210 00001 "
    "11010 00101",
    "1900  11111 00010 11120 01111 01001 01001 01101 00001 12011 00111 10101 11100 11101 03100 00111 01001 01111 11011 "
    "01100 10011",
    "2000  01001 10100 00011 20011 10010 01100 00000 12011 11010 10000 01000 11100 00101 01000 01110 00100 11000 80010 "
    "10011 00111",
    "2100  01001 01110 10001 10011 01101 10200 00010 00200 10111 01010 50110 11010 11011 01011 11111 10110 11100 11101 "
    "10101 11100",
    "2200  11011 11110 11110 00100 01111 11101 01111 11011 11110 11001 10001 01101 11100 11001 00101 10011 00111 11111 "
    "10101 11111",
    "2300  11111 11111 11110 10110 11011 01111 10010 11111 11121 11110 01111 11011 11111 11111 11111 01111 11011 11111 "
    "11111 11111",
    "2400  11111 11100 10010 01001 00100 11111 01101 11111 00101 00101 00111 11000 11001 00100 10100 10101 11110 11101 "
    "01000 10101",
    "2500  01101 10100 10100 01010 01101 00100 10001 11100 10100 10110 10001 01001 11011 01100 00101 00111 11110 10010 "
    "01101 01111",
    "2600  10",
};

// Slots whose first pointer word does not follow on from the previous slot's words.
inline constexpr RunStart kRunStarts[] = {
    {0, 0x117DD4},    {54, 0x118120},   {55, 0x117E80},   {73, 0x11819C},   {74, 0x117EAC},   {123, 0x118170},
    {124, 0x117F1C},  {130, 0x118134},  {136, 0x117F2C},  {149, 0x118124},  {150, 0x117F5C},  {168, 0x118148},
    {169, 0x117F88},  {188, 0x118128},  {189, 0x117FBC},  {196, 0x11812C},  {197, 0x11814C},  {199, 0x117FD0},
    {202, 0x117FC8},  {205, 0x118130},  {206, 0x117FD4},  {208, 0x118194},  {209, 0x117FD8},  {223, 0x118178},
    {236, 0x118000},  {242, 0x118014},  {244, 0x118010},  {246, 0x11801C},  {266, 0x1181A0},  {268, 0x118060},
    {273, 0x118150},  {274, 0x118074},  {276, 0x118154},  {277, 0x118078},  {279, 0x118084},  {280, 0x118080},
    {281, 0x11807C},  {282, 0x118088},  {283, 0x118158},  {284, 0x11808C},  {288, 0x11815C},  {295, 0x118094},
    {347, 0x11811C},  {348, 0x118174},  {349, 0x118188},  {354, 0x1181A4},  {369, 0x1181D4},  {423, 0x1182AC},
    {426, 0x118278},  {444, 0x118274},  {445, 0x1182B0},  {486, 0x1183A4},  {488, 0x118338},  {529, 0x1183A8},
    {589, 0x118514},  {590, 0x118454},  {638, 0x118508},  {641, 0x11852C},  {771, 0x1186B4},  {773, 0x118698},
    {786, 0x1186B8},  {811, 0x118710},  {812, 0x118700},  {820, 0x118714},  {861, 0x11879C},  {862, 0x118788},
    {867, 0x118784},  {868, 0x1187A0},  {882, 0x1187D0},  {899, 0x1187F8},  {906, 0x118810},  {907, 0x118808},
    {912, 0x118814},  {913, 0x11881C},  {915, 0x118818},  {916, 0x118820},  {925, 0x118838},  {926, 0x118834},
    {927, 0x11883C},  {937, 0x1187CC},  {939, 0x118854},  {1060, 0x1189B8}, {1062, 0x11898C}, {1073, 0x1189C0},
    {1075, 0x1189AC}, {1080, 0x1189BC}, {1082, 0x1189C8}, {1112, 0x118A20}, {1114, 0x118A1C}, {1116, 0x118A24},
    {1134, 0x118CBC}, {1135, 0x118A58}, {1170, 0x118AC4}, {1176, 0x118ADC}, {1194, 0x118B0C}, {1221, 0x118B5C},
    {1232, 0x118B98}, {1233, 0x118B80}, {1241, 0x118B9C}, {1310, 0x118C90}, {1311, 0x118C5C}, {1326, 0x118C84},
    {1327, 0x118C80}, {1329, 0x118C88}, {1332, 0x118C94}, {1333, 0x118C9C}, {1345, 0x118A54}, {1346, 0x118CC0},
    {1358, 0x118CFC}, {1362, 0x118CF8}, {1363, 0x118D0C}, {1393, 0x118C98}, {1394, 0x118D60}, {1440, 0x118DCC},
    {1443, 0x118DC8}, {1444, 0x118AC0}, {1445, 0x118AD8}, {1446, 0x118B08}, {1447, 0x118B58}, {1448, 0x118DD4},
    {1467, 0x118E14}, {1599, 0x118F98}, {1621, 0x119054}, {1623, 0x118FE4}, {1632, 0x119058}, {1633, 0x119008},
    {1662, 0x118FFC}, {1666, 0x119050}, {1667, 0x11905C}, {1668, 0x119064}, {1688, 0x11909C}, {1703, 0x119098},
    {1704, 0x1190D4}, {2062, 0x119454}, {2119, 0x1194E0}, {2124, 0x1194D8}, {2125, 0x1194EC}, {2289, 0x1197D8},
    {2290, 0x1196A0}, {2381, 0x1197DC},
};

// Words of the pointer area that belong to no slot.
inline constexpr std::int32_t kUnusedWords[] = {
    0x118118, 0x118198, 0x1181D0, 0x118504, 0x118520, 0x118524, 0x118528, 0x1187F4, 0x118CF0, 0x118CF4,
    0x118D08, 0x118E10, 0x118F94, 0x118FE0, 0x119000, 0x119004, 0x119060, 0x119450, 0x1194DC,
};

struct Table {
    std::array<std::int32_t, kSlotCount> Count{};
    std::array<std::int32_t, kSlotCount> Location{};
};

// Throwing in a constant expression stops the build with this function in the
// error message.
inline void SlotDataIsInconsistent() {}

constexpr void Require(bool condition)
{
    if (!condition)
        SlotDataIsInconsistent(); // not constexpr: a failed check cannot compile
}

constexpr Table Build()
{
    Table table;
    // Counts, one digit per slot; each row must start where the previous ended.
    int slot = 0;
    for (const char* row : kCountRows) {
        int first = 0;
        const char* p = row;
        while (*p >= '0' && *p <= '9')
            first = first * 10 + (*p++ - '0');
        Require(first == slot);
        for (; *p != '\0'; ++p) {
            if (*p == ' ')
                continue;
            Require(*p >= '0' && *p <= '9');
            Require(slot < kSlotCount);
            table.Count[static_cast<std::size_t>(slot++)] = *p - '0';
        }
    }
    Require(slot == kSlotCount);

    // Locations: run starts as listed, every other slot with words right
    // behind the previous slot that had words.
    std::size_t nextRunStart = 0;
    std::int32_t cursor = -1;
    for (int n = 0; n < kSlotCount; ++n) {
        const auto i = static_cast<std::size_t>(n);
        const bool isRunStart = nextRunStart < std::size(kRunStarts) && kRunStarts[nextRunStart].slot == n;
        if (isRunStart)
            Require(table.Count[i] > 0);
        if (table.Count[i] == 0)
            continue;
        table.Location[i] = isRunStart ? kRunStarts[nextRunStart++].location : cursor;
        Require(table.Location[i] >= 0);
        cursor = table.Location[i] + 4 * table.Count[i];
    }
    Require(nextRunStart == std::size(kRunStarts));
    return table;
}

inline constexpr Table kTable = Build();

// Slot counts for each Count value 0..8.
constexpr std::array<int, 9> CountHistogram()
{
    std::array<int, 9> histogram{};
    for (const std::int32_t count : kTable.Count) {
        Require(count >= 0 && count <= 8);
        ++histogram[static_cast<std::size_t>(count)];
    }
    return histogram;
}

// Every pointer word is inside the pointer area, word aligned to it, owned by
// exactly one slot, and the words owned by no slot are exactly kUnusedWords.
constexpr bool WordsCoverAreaExactly()
{
    std::array<int, kAreaWords> owners{};
    for (int n = 0; n < kSlotCount; ++n) {
        const auto i = static_cast<std::size_t>(n);
        for (std::int32_t w = 0; w < kTable.Count[i]; ++w) {
            const std::int32_t word = kTable.Location[i] + 4 * w;
            if (word < kAreaFirst || word > kAreaLastWord || (word - kAreaFirst) % 4 != 0)
                return false;
            if (word >= kTextFirst && word + 3 <= kTextLast)
                return false;
            ++owners[static_cast<std::size_t>((word - kAreaFirst) / 4)];
        }
    }
    std::array<bool, kAreaWords> unused{};
    for (const std::int32_t word : kUnusedWords) {
        if (word < kAreaFirst || word > kAreaLastWord || (word - kAreaFirst) % 4 != 0)
            return false;
        unused[static_cast<std::size_t>((word - kAreaFirst) / 4)] = true;
    }
    for (std::size_t i = 0; i < owners.size(); ++i)
        if (owners[i] != (unused[i] ? 0 : 1))
            return false;
    return true;
}

constexpr int SlotsWithWords()
{
    int withWords = 0;
    for (const std::int32_t count : kTable.Count)
        withWords += count > 0 ? 1 : 0;
    return withWords;
}

constexpr int TotalWords()
{
    int words = 0;
    for (const std::int32_t count : kTable.Count)
        words += count;
    return words;
}

// Every pointer word of every slot, in slot order.
constexpr std::array<std::int32_t, TotalWords()> SlotWords()
{
    std::array<std::int32_t, TotalWords()> words{};
    std::size_t next = 0;
    for (int n = 0; n < kSlotCount; ++n) {
        const auto i = static_cast<std::size_t>(n);
        for (std::int32_t w = 0; w < kTable.Count[i]; ++w)
            words[next++] = kTable.Location[i] + 4 * w;
    }
    return words;
}

inline constexpr auto kSlotWords = SlotWords();

static_assert(CountHistogram() == std::array<int, 9>{891, 1677, 22, 5, 3, 1, 2, 0, 1});
static_assert(SlotsWithWords() == 1711);
static_assert(TotalWords() == 1773);
static_assert(std::size(kUnusedWords) == 19);
static_assert(TotalWords() + static_cast<int>(std::size(kUnusedWords)) == kAreaWords);
static_assert(WordsCoverAreaExactly());
static_assert(kAreaFirst == kTextLast + 1);

} // namespace slotdata

// PointerSlots[n] is the slot of the n-th terminator (from 0) of the dialogue
// text range.
struct TPointerSlots {
    static constexpr int Size = slotdata::kSlotCount;
    constexpr TPointerSlot operator[](int n) const
    {
        const auto i = static_cast<std::size_t>(n);
        return {slotdata::kTable.Count[i], slotdata::kTable.Location[i]};
    }
};

inline constexpr TPointerSlots PointerSlots{};

} // namespace korvath
