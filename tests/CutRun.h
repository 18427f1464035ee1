// What a run cut short leaves behind, made on purpose: its journal on disk and
// some of its region's words written.
#pragma once

#include "Journal.h"
#include "Rebuild.h"
#include "RomFile.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace korvath::test {

// A range image whose run writes 128 words (0x200 bytes) in one write: a
// string every 16 bytes in 0x0-0x7FF, free space for the table from 0x800.
inline std::vector<std::uint8_t> SmallRangeImage()
{
    std::vector<std::uint8_t> image(0x1000, 0x41);
    for (std::size_t i = 0; i < 0x800; i += 16)
        image[i] = 0;
    std::fill(image.begin() + 0x800, image.end(), 0xFF);
    return image;
}

// Whether the file's birth time is known (the file system keeps it, and it
// is not Windows): then it proves whose a journal is; otherwise only the
// file's change time does, and a journal it does not prove is kept.
inline bool KeepsBirth(const std::string& path)
{
    TRomFile rom;
    rom.Open(path, TRomFile::Access::ReadOnly);
    return rom.Identity().Birth != 0;
}

// Plans a run on the file, puts its journal on disk and writes the words of
// its region (counted from the region's start) for which isNew says so; the
// journal stays, as a kill or a power cut leaves it.
inline void CutRun(const std::string& path, const std::function<TRebuildPlan(TRomFile&)>& planner,
                   const std::function<bool(std::size_t word)>& isNew)
{
    TRomFile rom;
    rom.Open(path);
    const TRebuildPlan plan = planner(rom);
    const TJournal journal(rom, plan);
    std::vector<std::uint8_t> region = plan.Before;
    for (std::size_t i = 0; i < region.size(); i += 4)
        if (isNew(i / 4))
            std::copy_n(plan.After.begin() + static_cast<std::ptrdiff_t>(i), 4,
                        region.begin() + static_cast<std::ptrdiff_t>(i));
    // A run cut before its first write has not written at all.
    if (region != plan.Before) {
        rom.WriteBytes(plan.RegionStart, region.data(), region.size());
        rom.Flush();
    }
    rom.Close();
}

// Rewrites the file's bytes in place (the same file, as an editor that saves
// over it, or "rm" and "cp" reusing its inode, leaves it).
inline void Overwrite(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    TRomFile rom;
    rom.Open(path);
    rom.WriteBytes(0, bytes.data(), std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(rom.Size())));
    rom.Close();
}

} // namespace korvath::test
