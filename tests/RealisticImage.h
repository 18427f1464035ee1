// Small generated images laid out as a GBA game is, for the tests of the table
// guard and of find: a header, Thumb code whose literal pools point into the
// text blocks (and elsewhere), data that looks compressed, and text blocks
// whose pointer tables take every layout a game uses, including those the
// range rebuild cannot rebuild. A translation rewrites every block's strings
// shorter or longer, keeping its table as it was.
#pragma once

#include "TableGuard.h"
#include "TestFiles.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvath::test {

enum class TableLayout {
    After,           // right after the block's text, 4-aligned
    Before,          // earlier in the image
    Unaligned,       // after the text, 1 to 3 bytes past a multiple of 4
    Copies,          // two copies of one table
    Records8,        // a pointer and a 4-byte field per entry
    Records12,       // a pointer and two fields per entry
    PartlyOrdered,   // in script order: two entries swapped
    Scrambled,       // in script order: shuffled
    Repeated,        // one string listed twice in a row
    NullEntries,     // a null word between the entries
    Split,           // a menu part after the text, the rest elsewhere
    AfterOtherWords, // right after a few pointer words of something else
};
inline constexpr TableLayout kAllLayouts[] = {
    TableLayout::After,    TableLayout::Before,      TableLayout::Unaligned,     TableLayout::Copies,
    TableLayout::Records8, TableLayout::Records12,   TableLayout::PartlyOrdered, TableLayout::Scrambled,
    TableLayout::Repeated, TableLayout::NullEntries, TableLayout::Split,         TableLayout::AfterOtherWords,
};

inline const char* LayoutName(TableLayout layout)
{
    constexpr const char* names[] = {"after",    "before",       "unaligned",      "copies",
                                     "records8", "records12",    "partly-ordered", "scrambled",
                                     "repeated", "null-entries", "split",          "after-other-words"};
    return names[static_cast<int>(layout)];
}

// What the range rebuild must make of a layout's table.
inline TTableKind ExpectedVerdict(TableLayout layout)
{
    switch (layout) {
    case TableLayout::Records8:
    case TableLayout::Records12:
        return TTableKind::Records;
    case TableLayout::PartlyOrdered:
    case TableLayout::Scrambled:
        return TTableKind::NotInOrder;
    case TableLayout::Repeated:
        return TTableKind::Repeated;
    case TableLayout::NullEntries:
        return TTableKind::NullEntries;
    case TableLayout::Split:
        return TTableKind::TooShort;
    default:
        return TTableKind::Table;
    }
}

struct RealBlock {
    TableLayout layout = TableLayout::After;
    std::int32_t first = 0, last = 0; // the 00 before the first string, the last letter
    std::int32_t capacity = 0;        // bytes from first the text may take
    std::vector<std::int32_t> starts; // its strings
    std::vector<std::int64_t> tables; // where its table (copies, parts) lies
};

struct RealisticImage {
    Bytes bytes;
    std::vector<RealBlock> blocks;
};

class RealisticImageMaker {
public:
    explicit RealisticImageMaker(std::uint32_t seed) : random_(seed) {}

    // An image of about size bytes with one block for each layout given.
    RealisticImage Make(std::size_t size, const std::vector<TableLayout>& layouts)
    {
        RealisticImage image;
        image.bytes.assign(size, 0xFF);
        bytes_ = &image.bytes;
        at_ = 0;
        Header();
        Data(0x800 + Below(0x800));
        // Tables that lie before their blocks.
        std::vector<std::size_t> before;
        for (std::size_t i = 0; i < layouts.size(); ++i)
            if (layouts[i] == TableLayout::Before)
                before.push_back(i);
        image.blocks.resize(layouts.size());
        std::vector<std::int64_t> earlyTables;
        for (std::size_t n = 0; n < before.size(); ++n) {
            earlyTables.push_back(Align(4));
            at_ += 4 * 80 + 16; // room for the largest table
            Code(0x100 + Below(0x200));
        }
        std::vector<std::vector<std::int32_t>> pending; // tables of the later area
        std::size_t early = 0;
        for (std::size_t i = 0; i < layouts.size(); ++i) {
            Code(0x400 + Below(0x800));
            RealBlock& block = image.blocks[i];
            block.layout = layouts[i];
            Text(block);
            const std::vector<std::int32_t>& s = block.starts;
            switch (block.layout) {
            case TableLayout::Before:
                block.tables.push_back(earlyTables[early++]);
                PutWords(block.tables.back(), s);
                break;
            case TableLayout::Unaligned:
                block.tables.push_back(Align(4) + 1 + Below(3));
                at_ = block.tables.back();
                Words(s);
                break;
            case TableLayout::Copies:
                block.tables.push_back(Align(4));
                Words(s);
                pending.push_back(s);
                break;
            case TableLayout::Records8:
            case TableLayout::Records12:
                block.tables.push_back(Align(4));
                for (const std::int32_t start : s) {
                    Word(0x08000000u + static_cast<std::uint32_t>(start));
                    for (int f = block.layout == TableLayout::Records8 ? 1 : 2; f > 0; --f)
                        Word(Below(0x200));
                }
                break;
            case TableLayout::PartlyOrdered: {
                std::vector<std::int32_t> order = s;
                const std::size_t k = 1 + Below(order.size() - 2);
                std::swap(order[k], order[k + 1]);
                block.tables.push_back(Align(4));
                Words(order);
                break;
            }
            case TableLayout::Scrambled: {
                std::vector<std::int32_t> order = s;
                while (std::is_sorted(order.begin(), order.end()))
                    std::shuffle(order.begin(), order.end(), random_);
                block.tables.push_back(Align(4));
                Words(order);
                break;
            }
            case TableLayout::Repeated: {
                std::vector<std::int32_t> order = s;
                const std::size_t k = Below(order.size());
                order.insert(order.begin() + static_cast<std::ptrdiff_t>(k), order[k]);
                block.tables.push_back(Align(4));
                Words(order);
                break;
            }
            case TableLayout::NullEntries: {
                std::vector<std::int32_t> order = s;
                block.tables.push_back(Align(4));
                const std::size_t k = 1 + Below(order.size() - 2);
                Words({order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k)});
                Word(0);
                Words({order.begin() + static_cast<std::ptrdiff_t>(k), order.end()});
                break;
            }
            case TableLayout::Split: {
                const std::size_t k = 2 + Below(s.size() / 2);
                block.tables.push_back(Align(4));
                Words({s.begin(), s.begin() + static_cast<std::ptrdiff_t>(k)});
                pending.push_back({s.begin() + static_cast<std::ptrdiff_t>(k), s.end()});
                break;
            }
            case TableLayout::AfterOtherWords:
                Align(4);
                for (int w = 1 + static_cast<int>(Below(2)); w > 0; --w)
                    Word(0x08000000u + static_cast<std::uint32_t>(s[Below(s.size())] + 1 + Below(3)));
                block.tables.push_back(at_);
                Words(s);
                break;
            case TableLayout::After:
                block.tables.push_back(Align(4));
                Words(s);
                break;
            }
            Other();
        }
        // The later area: second copies and the rest of split tables.
        Data(0x400 + Below(0x400));
        std::size_t next = 0;
        for (RealBlock& block : image.blocks) {
            if (block.layout != TableLayout::Copies && block.layout != TableLayout::Split)
                continue;
            Code(0x80 + Below(0x100));
            block.tables.push_back(Align(4));
            Words(pending[next++]);
            Other();
        }
        Code(0x400);
        return image;
    }

    // Rewrites every block's strings, each a random share shorter or longer
    // (the same for the whole block: shrink, keep or grow), in place; its
    // tables stay as they were. Returns the blocks as they are now.
    std::vector<RealBlock> Translate(Bytes& bytes, std::vector<RealBlock> blocks)
    {
        bytes_ = &bytes;
        for (RealBlock& block : blocks) {
            const int mode = static_cast<int>(Below(3)); // 0 shorter, 1 as long, 2 longer
            std::vector<int> lengths;
            for (std::size_t i = 0; i < block.starts.size(); ++i) {
                const std::int32_t end = i + 1 < block.starts.size() ? block.starts[i + 1] - 1 : block.last + 1;
                const int old = end - block.starts[i];
                const int now = mode == 0   ? std::max(1, old * (50 + static_cast<int>(Below(40))) / 100)
                                : mode == 1 ? old
                                            : old * (110 + static_cast<int>(Below(50))) / 100 + 1;
                lengths.push_back(now);
            }
            if (mode == 1)
                std::shuffle(lengths.begin(), lengths.end(), random_); // the same length, moved about
            std::fill(bytes.begin() + block.first, bytes.begin() + block.first + block.capacity, 0xFF);
            PutText(block, lengths);
        }
        return blocks;
    }

private:
    std::size_t Below(std::size_t n) { return n == 0 ? 0 : random_() % n; }

    std::int64_t Align(std::int64_t to)
    {
        at_ = (at_ + to - 1) / to * to;
        return at_;
    }
    void Byte(std::uint8_t b)
    {
        if (at_ >= static_cast<std::int64_t>(bytes_->size()))
            throw std::runtime_error("realistic image: too small");
        (*bytes_)[static_cast<std::size_t>(at_++)] = b;
    }
    void Word(std::uint32_t w)
    {
        for (int i = 0; i < 4; ++i)
            Byte(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    void Words(const std::vector<std::int32_t>& targets)
    {
        for (const std::int32_t t : targets)
            Word(0x08000000u + static_cast<std::uint32_t>(t));
    }
    void PutWords(std::int64_t offset, const std::vector<std::int32_t>& targets)
    {
        const std::int64_t keep = at_;
        at_ = offset;
        Words(targets);
        at_ = keep;
    }

    void Header()
    {
        Word(0xEA00002E); // a branch over the header
        for (int i = 0; i < 0x9C; ++i)
            Byte(static_cast<std::uint8_t>(random_()));
        for (const char c : std::string("KORVATHTEST\0AKVE01"))
            Byte(static_cast<std::uint8_t>(c));
        while (at_ < 0xC0)
            Byte(0);
    }

    // Data that looks compressed: any byte.
    void Data(std::size_t n)
    {
        for (; n > 0; --n)
            Byte(static_cast<std::uint8_t>(random_()));
    }

    // Thumb code: halfwords, and now and then a literal pool of words, some
    // of them pointers to strings of the blocks made so far or elsewhere.
    void Code(std::size_t n)
    {
        const std::int64_t end = at_ + static_cast<std::int64_t>(n);
        Align(2);
        while (at_ < end) {
            for (int h = 4 + static_cast<int>(Below(24)); h > 0; --h) {
                const std::uint16_t op = static_cast<std::uint16_t>(0x4000 + Below(0x9000));
                Byte(static_cast<std::uint8_t>(op));
                Byte(static_cast<std::uint8_t>(op >> 8));
            }
            Align(4);
            for (int w = 1 + static_cast<int>(Below(4)); w > 0; --w) {
                const std::size_t kind = Below(4);
                if (kind == 0 && !strings_.empty())
                    Word(0x08000000u + static_cast<std::uint32_t>(strings_[Below(strings_.size())]));
                else if (kind == 1)
                    Word(0x08000000u + static_cast<std::uint32_t>(Below(bytes_->size())));
                else if (kind == 2)
                    Word(0x03000000u + static_cast<std::uint32_t>(Below(0x8000)));
                else
                    Word(static_cast<std::uint32_t>(Below(0x10000)));
            }
        }
    }

    // Something other than a table after one: code, data or padding.
    void Other()
    {
        switch (Below(3)) {
        case 0:
            Code(0x40 + Below(0x80));
            break;
        case 1:
            Data(0x40 + Below(0x80));
            break;
        default:
            Align(4);
            Word(0x4770B500); // a routine's first instructions
            Code(0x40);
        }
    }

    // A block of 6 to 48 strings of 3 to 30 letters (spaces and punctuation
    // between), with room after it for a longer translation.
    void Text(RealBlock& block)
    {
        std::vector<int> lengths(6 + Below(43));
        for (int& length : lengths)
            length = 3 + static_cast<int>(Below(28));
        const int total = std::accumulate(lengths.begin(), lengths.end(), 0) + static_cast<int>(lengths.size());
        block.first = static_cast<std::int32_t>(at_);
        block.capacity = total * 2 + 16;
        PutText(block, lengths);
        at_ = block.first + block.capacity;
        strings_.insert(strings_.end(), block.starts.begin(), block.starts.end());
    }

    void PutText(RealBlock& block, const std::vector<int>& lengths)
    {
        Bytes& bytes = *bytes_;
        std::int32_t at = block.first;
        bytes[static_cast<std::size_t>(at++)] = 0;
        block.starts.clear();
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            block.starts.push_back(at);
            for (int c = 0; c < lengths[i]; ++c)
                bytes[static_cast<std::size_t>(at++)] =
                    static_cast<std::uint8_t>(c % 7 == 6 ? ' ' : "abcdefghilmnoprstuvz,.!?'"[Below(25)]);
            block.last = at - 1;
            bytes[static_cast<std::size_t>(at++)] = 0; // the last string's 00 lies past the block
        }
    }

    std::mt19937 random_;
    Bytes* bytes_ = nullptr;
    std::int64_t at_ = 0;
    std::vector<std::int32_t> strings_;
};

} // namespace korvath::test
