// Runs the dialogue rebuild on a minimal image whose text block and pointer
// area the input changes, its text in its own place or moved, and checks the
// result against a literal model that probes each offset and writes each
// pointer word at once.
#include "Exception.h"
#include "GameImage.h"
#include "PointerSlots.h"
#include "Rebuild.h"
#include "RomFile.h"
#include "TestFiles.h"

#include <cstdlib>
#include <optional>

using namespace korvath;
using namespace korvath::test;

namespace {

// Input: one flags byte (bit 0: force, bit 1: an image one byte too short,
// bit 2: the text moved, to the range of the next six bytes, in an image
// kMoveRoom bytes longer), then records of four bytes: a 24-bit offset from
// the text block's start to the image's end, and the byte to put there.
constexpr std::size_t kMaxInput = 1 + 6 + 4 * 1024;
constexpr std::size_t kMoveRoom = 0x800;

std::optional<Bytes> LiteralDialogue(Bytes image, bool force, TTextRange text)
{
    if (image.size() < static_cast<std::size_t>(kPointerAreaEnd))
        return std::nullopt;
    const std::int64_t first = text.First, last = text.Last; // small and positive here
    if (text != kDialogueText && (first > last || (first < kPointerAreaEnd && last >= kPointerAreaFirst) ||
                                  last >= static_cast<std::int64_t>(image.size())))
        return std::nullopt;
    if (!force) {
        int words = 0, outside = 0;
        for (int n = 0; n < PointerSlots.Size; ++n)
            for (std::int32_t w = 0; w < PointerSlots[n].Count; ++w) {
                const auto at = static_cast<std::size_t>(PointerSlots[n].Location + 4 * w);
                if (image[at + 3] != 0x08)
                    return std::nullopt;
                const std::int64_t target = std::int64_t{GetWord(image, at)} - 0x08000000;
                ++words;
                outside += target < kDialogueFirst || target > kDialogueLast + 2 ? 1 : 0;
            }
        // In its own place, slots that lead elsewhere, most of them: a moved text.
        if (text == kDialogueText && 2 * outside > words)
            return std::nullopt;
    }
    int slot = 0;
    for (std::int64_t offset = first; offset <= last; ++offset) {
        const std::uint8_t b = image[static_cast<std::size_t>(offset)];
        if (b != 0x00 && b != 0x07 && b != 0x09)
            continue;
        if (slot == PointerSlots.Size)
            return std::nullopt;
        const TPointerSlot s = PointerSlots[slot++];
        for (std::int32_t w = 0; w < s.Count; ++w)
            PutWord(image, static_cast<std::size_t>(s.Location + 4 * w),
                    0x08000000u + static_cast<std::uint32_t>(offset + 1 + (b == 0x07)));
    }
    // Moved text that leaves slots on the old one.
    if (text != kDialogueText && !force && slot < PointerSlots.Size)
        return std::nullopt;
    return image;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > kMaxInput)
        return 0;
    static const Bytes blank = GameImage::Blank().bytes;
    static TempDir dir;
    static const std::string path = dir.File("fuzz.gba");
    const bool force = (data[0] & 1) != 0;
    const bool moved = (data[0] & 4) != 0;
    Bytes image = blank;
    if (moved)
        image.resize(image.size() + kMoveRoom, 'M');
    if ((data[0] & 2) != 0)
        image.resize(static_cast<std::size_t>(kPointerAreaEnd) - 1);
    TTextRange text;
    std::size_t records = 1;
    if (moved) {
        if (size < 7)
            return 0;
        // Around the pointer area and the image's end, refusals included.
        const auto pick = [&](std::size_t at) {
            const std::uint32_t value = data[at] | data[at + 1] << 8 | data[at + 2] << 16;
            return static_cast<std::int32_t>(kDialogueFirst +
                                             value % (blank.size() + kMoveRoom + 0x10 - kDialogueFirst));
        };
        text = {pick(1), pick(4)};
        records = 7;
    }
    const std::size_t span =
        (moved ? image.size() : static_cast<std::size_t>(kPointerAreaEnd)) - static_cast<std::size_t>(kDialogueFirst);
    for (std::size_t i = records; i + 4 <= size; i += 4) {
        const std::size_t at = (data[i] | data[i + 1] << 8 | data[i + 2] << 16) % span + kDialogueFirst;
        if (at < image.size())
            image[at] = data[i + 3];
    }
    WriteFile(path, image);
    const std::optional<Bytes> expected = LiteralDialogue(image, force, text);
    try {
        TRomFile rom;
        rom.Open(path);
        const TRebuildPlan plan = PlanDialogue(rom, force, {}, TDetail::Words, text);
        ApplyPlan(rom, plan);
        rom.Close();
        if (!expected || ReadFile(path) != *expected)
            std::abort();
        // The plan's counts and list agree with what it writes.
        int changed = 0;
        for (const TPlannedWord& w : plan.Words)
            changed += w.Changed() ? 1 : 0;
        if (changed != plan.ChangedCount || static_cast<int>(plan.Words.size()) != plan.WordCount)
            std::abort();
    } catch (const ERomError&) {
        if (expected || ReadFile(path) != image)
            std::abort();
    }
    return 0;
}
