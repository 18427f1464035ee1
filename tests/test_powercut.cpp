// Power cuts during the rebuilds and their recovery: every crash state that a
// cut could leave (PowerCut.h), put on disk and taken up by the next command,
// ends as the old image or the new one, and the recovery says what it did.
#include "CutRun.h"
#include "GameImage.h"
#include "PowerCut.h"
#include "Project.h"
#include "Rebuild.h"
#include "Run.h"
#include "TextScript.h"
// By its path: tests/TextBlock.h, the images' text blocks, has the same name.
#include "../domain/TextBlock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

using namespace korvath;
using namespace korvath::test;
using namespace korvath::test::powercut;

namespace {

// A range whose table (128 words from 0x801, one string end every 16 bytes
// of 0x0-0x7FF) lies across the sector edge at 0xA00, its last word split by it.
Bytes RangeImage(std::size_t size)
{
    Bytes bytes(size, 0x41);
    for (std::size_t i = 0; i < 0x800; i += 16)
        bytes[i] = 0;
    // The tables go into free space.
    std::fill(bytes.begin() + 0x800, bytes.end(), 0xFF);
    return bytes;
}

void CommitRange(TRomFile& rom, std::span<const std::int32_t> tables)
{
    CommitPlan(rom, PlanRange(rom, 0, 0x7FF, tables, TDetail::Summary));
}

const std::int32_t kOneTable[] = {0x801};
// Three copies: the region runs from the first to the last, over six sectors.
const std::int32_t kCopies[] = {0x801, 0xC02, 0x1203};

void CommitDialogue(TRomFile& rom)
{
    CommitPlan(rom, PlanDialogue(rom, false, {}, TDetail::Summary));
}

// What a run cut after it wrote the first half of its words leaves: its
// journal on disk and a part-written region.
void LeaveACutRange(const std::string& rom)
{
    CutRun(
        rom, [](TRomFile& file) { return PlanRange(file, 0, 0x7FF, kOneTable, TDetail::Summary); },
        [](std::size_t word) { return word < 64; });
}

void LeaveACutDialogue(const std::string& rom)
{
    CutRun(
        rom, [](TRomFile& file) { return PlanDialogue(file, false, {}, TDetail::Summary); },
        [](std::size_t word) { return word % 2 == 0; });
}

// A build of two blocks, the second with two copies of its table: three
// regions under one journal.
Bytes ProjectImage()
{
    Bytes bytes = RangeImage(0x3000);
    for (std::size_t i = 0x2000; i < 0x2400; i += 32)
        bytes[i] = 0;
    return bytes;
}

void CommitProject(TRomFile& rom)
{
    TProject project;
    project.Blocks = {{"A", 0, 0x7FF, {0x801}}, {"B", 0x2000, 0x23FF, {0xC02, 0x1203}}};
    std::vector<std::string> names;
    CommitChange(rom, PlanProject(rom, project, TGuard::Check, names));
}

// An image 1 KiB short of 8 MiB: the enlargement's padding is two sectors,
// and its length changes.
Bytes EnlargeImage()
{
    Bytes bytes = RangeImage(static_cast<std::size_t>(8 * kMiB - 0x400));
    bytes.back() = 0x41;
    return bytes;
}

// A script whose strings grow put into free space: the text (across the
// sector edge at 0x6200) and the words of the table's three copies, two
// regions under one journal.
void CommitInsertion(TRomFile& rom)
{
    const TextImage at;
    const TCharTable table = SmallTable();
    TTextBlock block;
    block.First = static_cast<std::int32_t>(at.First());
    block.Last = static_cast<std::int32_t>(at.Last());
    for (const std::int64_t copy : at.Tables())
        block.Tables.push_back(static_cast<std::int32_t>(copy));
    TScript script = DumpBlock(rom, table, block, "prova.tbl");
    for (TScriptEntry& entry : script.Entries)
        entry.Text = "Più lungo " + entry.Text;
    TInsertOptions options;
    options.Where = TTextRange{static_cast<std::int32_t>(at.FreeFirst() + 0x1F0),
                               static_cast<std::int32_t>(at.FreeFirst() + 0x5FF)};
    CommitChange(rom, PlanInsert(rom, table, script, options));
}

std::string Failures(const Report& report)
{
    std::string text = std::to_string(report.failed) + " failed:";
    for (const std::string& failure : report.failures)
        text += "\n  " + failure;
    return text;
}

} // namespace

// The dialogue rebuild (which makes the state folder: its folders' making is
// cut too), the range rebuild with one table and with copies, and the
// recovery of a cut run followed by the rebuild.
TEST(PowerCut, EveryStateACutLeavesEndsAsTheOldOrTheNewImage)
{
    const auto started = std::chrono::steady_clock::now();
    const Case cases[] = {
        {"dialogue", GameImage::WithTerminators(2602, 5).bytes, CommitDialogue, {}},
        {"range", RangeImage(0x1000), [](TRomFile& rom) { CommitRange(rom, kOneTable); }, {}},
        {"range with copies", RangeImage(0x1800), [](TRomFile& rom) { CommitRange(rom, kCopies); }, {}},
        {"recovery of a cut range", RangeImage(0x1000), [](TRomFile& rom) { CommitRange(rom, kOneTable); },
         LeaveACutRange},
        {"recovery of a cut dialogue", GameImage::WithTerminators(2602, 5).bytes, CommitDialogue, LeaveACutDialogue},
        {"project of two blocks", ProjectImage(), CommitProject, {}},
        {"text insertion", TextImage().Image(), CommitInsertion, {}},
        {"enlargement", EnlargeImage(), [](TRomFile& rom) { CommitChange(rom, PlanEnlarge(rom, 8 * kMiB)); }, {}},
    };
    int states = 0;
    int garbage = 0;
    // The enlargement's image of nearly 8 MiB makes each state costly: fewer of them.
    Options large;
    large.randomStates = 16;
    large.garbageStates = 6;
    for (const Case& c : cases) {
        const Report report = Explore(c, c.image.size() >= 8 * kMiB - 0x400 ? large : Options{});
        EXPECT_EQ(report.failed, 0) << Failures(report);
        // Every case reaches part-written files and garbage.
        EXPECT_GT(report.torn, 0) << c.name;
        EXPECT_GT(report.garbage, 0) << c.name;
        std::cout << "[ POWERCUT ] " << c.name << ": " << report.points << " points, " << report.states
                  << " crash states (" << report.torn << " part-written, " << report.garbage << " with garbage)\n";
        states += report.states;
        garbage += report.garbage;
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    std::cout << "[ POWERCUT ] " << states << " crash states explored (" << garbage << " with garbage) in " << seconds
              << " s\n";
    RecordProperty("crash_states", states);
    RecordProperty("garbage_states", garbage);
}

namespace {

// Runs that a fault of the program would make: the layer, put over the
// recorder, keeps a call from reaching the disk.
class NoFolderFlush : public os::TFileSystemLayer {
public:
    void SyncFolder(os::Handle, const std::string&) override {}
};
class NoFileFlush : public os::TFileSystemLayer {
public:
    void Sync(os::Handle) override {}
};

} // namespace

// The explorer finds what a kill cannot show: a journal whose file or folder
// entry is not on disk yet when the ROM is written, and a ROM written with
// no journal at all.
TEST(PowerCut, TheExplorerCatchesARunNotProtectedAgainstACut)
{
    struct Fault {
        const char* name;
        std::function<std::unique_ptr<os::TFileSystemLayer>()> over;
        std::function<void(TRomFile&)> command;
    };
    const auto range = [](TRomFile& rom) { CommitRange(rom, kOneTable); };
    const Fault faults[] = {
        {"folders never flushed", [] { return std::make_unique<NoFolderFlush>(); }, range},
        {"files never flushed", [] { return std::make_unique<NoFileFlush>(); }, range},
        {"no journal",
         {},
         [](TRomFile& rom) {
             ApplyPlan(rom, PlanRange(rom, 0, 0x7FF, kOneTable, TDetail::Summary));
             rom.Flush();
         }},
    };
    for (const Fault& fault : faults) {
        Options options;
        options.over = fault.over;
        const Report report = Explore({fault.name, RangeImage(0x1000), fault.command, {}}, options);
        EXPECT_GT(report.broken, 0) << fault.name;
        EXPECT_GT(report.failed, report.broken) << fault.name << ": no crash state fails";
    }
}
