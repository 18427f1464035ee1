// A stand-in for the game's ROM: the dialogue text range filled with text
// bytes and terminators where a test puts them, and a pointer area whose slot
// words hold ROM pointers, as in the real image.
#pragma once

#include "PointerSlots.h"
#include "Rebuild.h"
#include "TestFiles.h"

#include <algorithm>
#include <random>

namespace korvath::test {

// Long enough for the dialogue range and its pointer area, plus some tail.
inline constexpr std::size_t kGameImageSize = 0x11A000;

struct GameImage {
    Bytes bytes;
    std::vector<std::int32_t> terminators; // offsets, in order
    std::vector<std::int32_t> targets;     // pointer target of each terminator

    // Text bytes everywhere ('A'..'Z' never end a string), ROM pointers to an
    // arbitrary old place in the dialogue text in every word of the pointer area.
    static GameImage Blank()
    {
        GameImage image;
        image.bytes.assign(kGameImageSize, 0);
        std::mt19937 random(7);
        for (std::size_t i = 0; i < image.bytes.size(); ++i)
            image.bytes[i] = static_cast<std::uint8_t>('A' + random() % 26);
        for (std::int32_t word = kPointerAreaFirst; word < kPointerAreaEnd; word += 4)
            PutWord(image.bytes, static_cast<std::size_t>(word),
                    0x08000000u + kDialogueFirst + static_cast<std::uint32_t>(word % 0x1000));
        return image;
    }

    // Places a terminator byte; call in increasing offset order.
    void Terminate(std::int32_t offset, std::uint8_t byte)
    {
        bytes[static_cast<std::size_t>(offset)] = byte;
        terminators.push_back(offset);
        targets.push_back(offset + (byte == 0x07 ? 2 : 1));
    }

    // The same text, and so the same terminators, copied to offset to of an
    // image enlarged to size bytes with FF, as translators enlarge one. Its old
    // place gets the text of another image, whose ends a scan of the old
    // place would find instead.
    GameImage MovedTo(std::int32_t to, std::size_t size) const
    {
        constexpr std::size_t kLength = kDialogueLast - kDialogueFirst + 1;
        GameImage moved = *this;
        moved.bytes.resize(size, 0xFF);
        const GameImage other = WithTerminators(500, 4321);
        std::copy_n(other.bytes.begin() + kDialogueFirst, kLength, moved.bytes.begin() + kDialogueFirst);
        std::copy_n(bytes.begin() + kDialogueFirst, kLength, moved.bytes.begin() + to);
        for (std::int32_t& offset : moved.terminators)
            offset += to - kDialogueFirst;
        for (std::int32_t& target : moved.targets)
            target += to - kDialogueFirst;
        return moved;
    }

    // count terminators at random offsets of the dialogue range, mixing 00, 07,
    // 09, 07 followed by 00, and one on the last offset.
    static GameImage WithTerminators(int count, unsigned seed)
    {
        GameImage image = Blank();
        std::mt19937 random(seed);
        const std::int32_t span = kDialogueLast - kDialogueFirst + 1;
        std::vector<bool> taken(static_cast<std::size_t>(span), false);
        // The last offset, and some "07 00" pairs.
        std::vector<std::pair<std::int32_t, std::uint8_t>> picks;
        picks.emplace_back(kDialogueLast, 0x07);
        taken[static_cast<std::size_t>(span - 1)] = true;
        for (int pairs = 0; pairs < 40 && static_cast<int>(picks.size()) + 2 <= count; ++pairs) {
            const std::int32_t at = static_cast<std::int32_t>(random() % static_cast<unsigned>(span - 2));
            if (taken[static_cast<std::size_t>(at)] || taken[static_cast<std::size_t>(at + 1)])
                continue;
            taken[static_cast<std::size_t>(at)] = taken[static_cast<std::size_t>(at + 1)] = true;
            picks.emplace_back(kDialogueFirst + at, 0x07);
            picks.emplace_back(kDialogueFirst + at + 1, 0x00);
        }
        const std::uint8_t kinds[] = {0x00, 0x07, 0x09};
        while (static_cast<int>(picks.size()) < count) {
            const std::int32_t at = static_cast<std::int32_t>(random() % static_cast<unsigned>(span));
            if (taken[static_cast<std::size_t>(at)])
                continue;
            taken[static_cast<std::size_t>(at)] = true;
            picks.emplace_back(kDialogueFirst + at, kinds[random() % 3]);
        }
        std::sort(picks.begin(), picks.end());
        for (const auto& [offset, byte] : picks)
            image.Terminate(offset, byte);
        return image;
    }
};

} // namespace korvath::test
