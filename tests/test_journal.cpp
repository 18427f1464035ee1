// The rollback journal: runs stopped at every step, what recovery proves
// before it writes, the state folder and who owns it, the checks made just
// before writing, and the refusals of the file layer.
#include "CutRun.h"
#include "Exception.h"
#include "FileSystem.h"
#include "Fingerprint.h"
#include "GameImage.h"
#include "Journal.h"
#include "JournalFs.h"
#include "LiteralRange.h"
#include "OsTest.h"
#include "PrivateHome.h"
#include "Project.h"
#include "Rebuild.h"
#include "RomFile.h"
#include "Run.h"
#include "StepWatch.h"
#include "TableGuard.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "WideText.h"

#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <functional>
#include <random>

using namespace korvath;
using namespace korvath::test;
namespace fs = std::filesystem;

namespace {

// A run as the front ends make it: open, deal with a cut run, plan, commit.
void Rebuild(const std::string& path, const std::function<TRebuildPlan(TRomFile&)>& plan)
{
    TRomFile rom;
    rom.Open(path);
    RecoverInterruptedRun(rom);
    CommitPlan(rom, plan(rom));
    rom.Close();
}

TRecovery Recover(const std::string& path)
{
    TRomFile rom;
    rom.Open(path);
    TRecovery recovery = RecoverInterruptedRun(rom);
    rom.Close();
    return recovery;
}

TRecovery Examine(const std::string& path)
{
    TRomFile rom;
    rom.Open(path, TRomFile::Access::ReadOnly);
    TRecovery recovery = ExamineInterruptedRun(rom);
    rom.Close();
    return recovery;
}

std::string JournalOf(const std::string& path)
{
    TRomFile rom;
    rom.Open(path, TRomFile::Access::ReadOnly);
    return JournalPath(rom.Identity());
}

// The names of the files in the state folder.
std::vector<std::string> StateFiles()
{
    std::vector<std::string> names;
    if (fs::is_directory(StateFolder()))
        for (const fs::directory_entry& entry : fs::directory_iterator(StateFolder()))
            names.push_back(entry.path().filename().string());
    return names;
}

void EmptyHome()
{
#ifndef _WIN32
    // Tests leave folders others could write, or that nobody can.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(PrivateHome()))
        if (entry.is_directory() && !entry.is_symlink())
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::replace);
#endif
    for (const fs::directory_entry& entry : fs::directory_iterator(PrivateHome()))
        fs::remove_all(entry.path());
}

// Puts a file where a journal goes, as the user's own journal would be.
void PlantJournal(const std::string& path, const Bytes& bytes)
{
    fs::create_directories(NativePath(path).parent_path());
    WriteFile(path, bytes);
    fs::permissions(NativePath(path), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

// A range image whose region is several write pieces long: every byte of the
// block is a string end.
struct LargeRange {
    static constexpr std::int32_t kFirst = 0x10;
    static constexpr std::int32_t kLast = 0x10 + 0xC0000 - 1; // 3 MiB of pointer words
    static constexpr std::int32_t kPointers = 0x100000;
    Bytes bytes = Bytes(0x500000, 0x41);
    LargeRange()
    {
        std::fill(bytes.begin() + kFirst, bytes.begin() + kLast + 1, 0);
        // Its table goes into free space.
        std::fill(bytes.begin() + kPointers, bytes.begin() + kPointers + 4 * (kLast - kFirst + 1), 0xFF);
    }
    static TRebuildPlan Plan(TRomFile& rom) { return PlanRange(rom, kFirst, kLast, kPointers, TDetail::Summary); }
};

// A small range run: a string end every 16 bytes of 0x0-0x7FF, so 128 words
// from 0x801 on, the last of which straddles the sector edge at 0xA00. The
// region is written in one piece.
struct SmallRange {
    static constexpr std::int32_t kPointers = 0x801;
    static constexpr int kWords = 128;
    Bytes bytes = Bytes(0x1000, 0x41);
    SmallRange()
    {
        for (std::size_t i = 0; i < 0x800; i += 16)
            bytes[i] = 0;
        // Its table goes into free space.
        std::fill(bytes.begin() + 0x800, bytes.end(), 0xFF);
    }
    Bytes Rebuilt() const { return *LiteralRange(bytes, 0, 0x7FF, kPointers); }
    static TRebuildPlan Plan(TRomFile& rom) { return PlanRange(rom, 0, 0x7FF, kPointers, TDetail::Summary); }
    // The same run over words that are no table (a torn one, planted bytes).
    static TRebuildPlan Forced(TRomFile& rom)
    {
        return PlanRange(rom, 0, 0x7FF, kPointers, TDetail::Summary, TGuard::Force);
    }
};

// The runs that tests stop part-way, by name (a child started again on
// Windows finds its run by that name).
const StoppedScenario kDialogue{
    "dialogue", [](const std::string& rom) {
        Rebuild(rom, [](TRomFile& file) { return PlanDialogue(file, false, {}, TDetail::Summary); });
    }};
const StoppedScenario kLargeRange{"range with a large region",
                                  [](const std::string& rom) { Rebuild(rom, LargeRange::Plan); }};
const StoppedScenario kSmallRange{"small range", [](const std::string& rom) { Rebuild(rom, SmallRange::Plan); }};

// A project of two blocks, each region written in pieces, under one journal.
struct TwoBlockProject {
    Bytes bytes = Bytes(0x400000, 0x41);
    TwoBlockProject()
    {
        std::fill(bytes.begin() + 0x10, bytes.begin() + 0x60010, 0); // 0x60000 strings
        for (std::size_t i = 0x300000; i < 0x301000; i += 16)
            bytes[i] = 0; // 256 strings
        std::fill(bytes.begin() + 0x100000, bytes.begin() + 0x300000, 0xFF);
        std::fill(bytes.begin() + 0x380000, bytes.end(), 0xFF);
    }
    static void Build(const std::string& rom)
    {
        TProject project;
        project.Rom = rom;
        project.Blocks = {{"A", 0x10, 0x6000F, {0x100000}}, {"B", 0x300000, 0x300FFF, {0x380000, 0x390000}}};
        TRunObserver quiet;
        const TVerdict verdict = RunOnRom(
            rom, TRunMode::Write,
            [&project](TRomFile& file) {
                std::vector<std::string> names;
                return PlanProject(file, project, TGuard::Check, names);
            },
            quiet);
        if (!verdict.Succeeded())
            throw ERomError(verdict.Reason);
    }
};
const StoppedScenario kProject{"project of two blocks", TwoBlockProject::Build};

// An image of 5 MiB made 8 MiB long.
const StoppedScenario kEnlarge{"enlarged image", [](const std::string& rom) {
                                   TRunObserver quiet;
                                   const TVerdict verdict = RunOnRom(
                                       rom, TRunMode::Write, [](TRomFile& file) { return PlanEnlarge(file, 8 * kMiB); },
                                       quiet);
                                   if (!verdict.Succeeded())
                                       throw ERomError(verdict.Reason);
                               }};
const StoppedScenario kStoppedScenarios[] = {kDialogue, kLargeRange, kSmallRange, kProject, kEnlarge};
KORVATH_STOPPED_RUN_CHILD(kStoppedScenarios)

class JournalTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.File("rom.gba");
    // Each test starts where no run has made the state folder yet.
    void SetUp() override { EmptyHome(); }
    void TearDown() override { EmptyHome(); }

    // Stops the run at each of its steps in turn, and recovers.
    void StopAtEveryStep(const Bytes& image, const StoppedScenario& run)
    {
        const char* const name = run.name;
        WriteFile(path, image);
        const bool birth = KeepsBirth(path);
        const int steps = RunStoppedAt(0, run, path);
        ASSERT_GT(steps, 8) << name;
        const Bytes rebuilt = ReadFile(path);
        ASSERT_NE(rebuilt, image) << name;
        ASSERT_TRUE(HomeHoldsOnlyTheStateFolder()) << name;
        EmptyHome();

        int torn = 0;
        int restored = 0;
        int unproven = 0;
        for (int k = 1; k <= steps; ++k) {
            WriteFile(path, image);
            ASSERT_EQ(RunStoppedAt(k, run, path), 0) << name << " step " << k;
            const Bytes stopped = ReadFile(path);
            torn += stopped != image && stopped != rebuilt ? 1 : 0;
            const TRecovery recovery = Recover(path);
            restored += recovery.What == TLeftover::Restored ? 1 : 0;
            const Bytes after = ReadFile(path);
            EXPECT_TRUE(after == image || after == rebuilt) << name << ": a mix after stopping at step " << k;
            if (!birth && recovery.What == TLeftover::None && !recovery.Others.empty()) {
                // Stopped after the last write, before the run sealed its
                // journal: nothing proves the file its own, so the journal
                // stays, and is told.
                ++unproven;
                EXPECT_EQ(recovery.Others[0].Kind, TOtherJournal::TKind::Unproven) << name << " step " << k;
                EXPECT_EQ(after, rebuilt) << name << " step " << k;
                EXPECT_EQ(StateFiles().size(), 1u) << name << " step " << k;
            } else {
                EXPECT_TRUE(StateFiles().empty()) << name << " step " << k;
                EXPECT_TRUE(HomeHoldsOnlyTheStateFolder()) << name << ": something left after stopping at step " << k;
            }
            EmptyHome();
        }
        // Where the region takes several writes, the stops reach torn
        // regions, and the journal undoes them.
        if (&run != &kDialogue) {
            EXPECT_GT(torn, 0) << name;
            EXPECT_EQ(restored, torn) << name;
        }
        EXPECT_EQ(unproven, birth ? 0 : 1) << name;
    }
};

// Stopping a run at each of its steps (in a home where the state folder does
// not exist yet, so its making is stopped too) and reopening always gives the
// old or the new image, and leaves nothing but the state folder.
TEST_F(JournalTest, ARunStoppedAtAnyStepIsUndoneByTheNextOne)
{
    const GameImage game = GameImage::WithTerminators(2602, 5);
    const LargeRange large;
    struct Case {
        const Bytes& image;
        const StoppedScenario& run;
    };
    const TwoBlockProject project;
    const Bytes small(5 * kMiB, 0x41);
    const Case cases[] = {
        {game.bytes, kDialogue}, {large.bytes, kLargeRange}, {project.bytes, kProject}, {small, kEnlarge}};
    for (const Case& c : cases)
        StopAtEveryStep(c.image, c.run);
}

// The steps of a run, in order: the journal is on disk, file and folder,
// before the ROM's first byte; the ROM is on disk before the journal goes. The
// first run makes the state folder, each new folder put on disk in its parent.
TEST_F(JournalTest, TheStepsOfARun)
{
    using enum TStep;
    const SmallRange small;
    const std::vector<TStep> run = {JournalWrite, JournalFlush,  FolderFlush, RomWrite,
                                    RomFlush,     JournalRemove, FolderFlush};
    std::vector<TStep> first = {FolderFlush, FolderFlush}; // <home>/state, then its korvath folder
    first.insert(first.end(), run.begin(), run.end());
    for (const auto& expected : {first, run}) {
        WriteFile(path, small.bytes);
        const StepWatch watch;
        Rebuild(path, SmallRange::Plan);
        std::vector<TStep> seen = watch.All();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), RomClose);
        seen.pop_back();
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(ReadFile(path), small.Rebuilt());
    }
}

// What recovery finds, as the cut left the file or as the file became after
// the cut. It writes only into the cut run's own file in the state the cut
// left it, and then only the old bytes; anything else is set aside untouched.
TEST_F(JournalTest, RecoveryWritesOnlyIntoTheCutRunsOwnFile)
{
    const SmallRange small;
    const Bytes rebuilt = small.Rebuilt();
    const auto half = [](std::size_t word) { return word < SmallRange::kWords / 2; };
    using Change = std::function<void(Bytes&)>;
    const auto none = [](Bytes&) {};
    const auto setByte = [](std::size_t at, std::uint8_t value) -> Change {
        return [at, value](Bytes& image) { image[at] = value; };
    };
    // Another image copied over the ROM (same file, new contents), as an
    // editor saving through a new file and a rename, or rm and cp, leaves it.
    SmallRange other;
    for (std::size_t i = 0; i < 0x800; i += 16)
        std::swap(other.bytes[i], other.bytes[i + 4]);
    struct Case {
        const char* name;
        std::function<bool(std::size_t)> written; // the words the cut run wrote
        Change change;                            // what happened to the file since
        TLeftover expected;
    };
    const Case cases[] = {
        {"cut half-way", half, none, TLeftover::Restored},
        {"cut before the first word", [](std::size_t) { return false; }, none, TLeftover::Untouched},
        {"cut after the last word", [](std::size_t) { return true; }, none, TLeftover::Finished},
        {"torn where a sector ends, inside a word", [](std::size_t) { return true; },
         [&](Bytes& image) { image[0xA00] = small.bytes[0xA00]; }, TLeftover::Restored},
        {"finished since by another run", half,
         [&](Bytes& image) { std::copy(rebuilt.begin() + 0x801, rebuilt.begin() + 0xA01, image.begin() + 0x801); },
         TLeftover::Finished},
        {"an edit outside the text and the pointers", half, setByte(0xF00, 'Z'), TLeftover::Restored},
        {"another file copied over it", half, [&](Bytes& image) { image = other.bytes; }, TLeftover::SetAside},
        {"an edit of the text", half, setByte(0x101, 'Z'), TLeftover::SetAside},
        // The text proves the file; a word neither old nor new is not ours to undo.
        {"a pointer word edited by hand", half, setByte(0x805, 'Z'), TLeftover::Garbled},
        {"a word torn where no sector ends", half, [&](Bytes& image) { image[0x803] = small.bytes[0x803]; },
         TLeftover::Restored},
        {"a word torn byte by byte", half,
         [&](Bytes& image) {
             image[0x806] = small.bytes[0x806];
             image[0x807] = rebuilt[0x807];
         },
         TLeftover::Restored},
        {"the text rewritten and rebuilt by another run", half,
         [&](Bytes& image) {
             image[0x101] = 0;
             image = *LiteralRange(image, 0, 0x7FF, SmallRange::kPointers);
         },
         TLeftover::SetAside},
        {"made longer", half, [](Bytes& image) { image.push_back('A'); }, TLeftover::LengthChanged},
        {"made shorter", half, [](Bytes& image) { image.pop_back(); }, TLeftover::LengthChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, small.bytes);
        // Without a birth time, the file rewritten in place is not proven the
        // journal's own: it is only put back where the journal proves it
        // part-written, and otherwise the journal stays and is told.
        const bool birth = KeepsBirth(path);
        const TLeftover expectedWhat = birth || c.expected == TLeftover::Restored ? c.expected : TLeftover::None;
        const bool unproven = expectedWhat == TLeftover::None;
        CutRun(path, SmallRange::Plan, c.written);
        const std::string journal = JournalOf(path);
        const Bytes journalBytes = ReadFile(journal);
        Bytes changed = ReadFile(path);
        c.change(changed);
        {
            // The same file, its contents changed in place.
            std::fstream out(NativePath(path), std::ios::binary | std::ios::in | std::ios::out);
            out.write(reinterpret_cast<const char*>(changed.data()), static_cast<std::streamsize>(changed.size()));
        }
        if (changed.size() < small.bytes.size())
            fs::resize_file(NativePath(path), changed.size());

        // Looking changes nothing, and calls the file interrupted only when
        // its own cut run part-wrote it.
        const TRecovery seen = Examine(path);
        EXPECT_EQ(seen.What, expectedWhat);
        EXPECT_EQ(seen.Interrupted(), c.expected == TLeftover::Restored);
        EXPECT_EQ(ReadFile(path), changed);
        EXPECT_EQ(ReadFile(journal), journalBytes);

        const TRecovery recovery = Recover(path);
        EXPECT_EQ(recovery.What, expectedWhat);
        const bool restored = c.expected == TLeftover::Restored;
        Bytes expected = changed;
        if (restored)
            std::copy(small.bytes.begin() + 0x801, small.bytes.begin() + 0xA01, expected.begin() + 0x801);
        EXPECT_EQ(ReadFile(path), expected);
        EXPECT_EQ(fs::exists(NativePath(journal)), unproven);
        if (unproven) {
            ASSERT_EQ(recovery.Others.size(), 1u);
            EXPECT_EQ(recovery.Others[0].Kind, TOtherJournal::TKind::Unproven);
            EXPECT_EQ(ReadFile(journal), journalBytes);
        }
        const bool setAside = recovery.SetAside();
        EXPECT_EQ(setAside, expectedWhat == TLeftover::SetAside || expectedWhat == TLeftover::LengthChanged ||
                                expectedWhat == TLeftover::Garbled);
        EXPECT_EQ(StateFiles().size(), setAside || unproven ? 1u : 0u);
        EXPECT_EQ(recovery.Notice().empty(), !restored && !setAside && !unproven) << recovery.Notice();
        if (setAside) {
            // Kept whole under another name, and the user told where.
            EXPECT_EQ(ReadFile(recovery.Journal), journalBytes);
            EXPECT_NE(recovery.Notice().find(recovery.Journal), std::string::npos) << recovery.Notice();
            // The run goes on and writes the file: the notice may only say
            // that the journal's bytes were not put back.
            EXPECT_NE(recovery.Notice().find("i byte di prima non sono stati rimessi"), std::string::npos)
                << recovery.Notice();
            EXPECT_EQ(recovery.Notice().find("scritto"), std::string::npos) << recovery.Notice();
            if (c.expected == TLeftover::LengthChanged) {
                EXPECT_NE(recovery.Notice().find("da 4096 a " + std::to_string(changed.size()) + " byte"),
                          std::string::npos)
                    << recovery.Notice();
            }
        }
        // Nothing waits any more: the next look finds nothing to do.
        EXPECT_EQ(Recover(path).What, TLeftover::None);
        EXPECT_EQ(ReadFile(path), expected);
        EmptyHome();
    }
}

// A journal set aside because another file had this file's identity (a USB
// stick swapped for another one mounted under the same device number) still
// undoes its own file's cut run when that file comes back; so does a journal
// named after another device number (the same disk mounted again elsewhere).
TEST_F(JournalTest, AJournalUnderAnotherNameStillServesItsOwnFile)
{
    const SmallRange small;
    SmallRange other;
    other.bytes[0x101] = 'Z';
    const auto half = [](std::size_t word) { return word < SmallRange::kWords / 2; };

    WriteFile(path, small.bytes);
    CutRun(path, SmallRange::Plan, half);
    const Bytes torn = ReadFile(path);
    // The other stick's file, seen under this identity: without a birth
    // time, nothing proves it is not this file edited, nor that it is.
    WriteFile(path, other.bytes);
    EXPECT_EQ(Recover(path).What, KeepsBirth(path) ? TLeftover::SetAside : TLeftover::None);
    EXPECT_EQ(ReadFile(path), other.bytes);
    // The first stick's file again.
    WriteFile(path, torn);
    EXPECT_TRUE(Examine(path).Interrupted());
    EXPECT_EQ(Recover(path).What, TLeftover::Restored);
    EXPECT_EQ(ReadFile(path), small.bytes);
    EXPECT_TRUE(StateFiles().empty());

    WriteFile(path, small.bytes);
    CutRun(path, SmallRange::Plan, half);
    const std::string journal = JournalOf(path);
    const std::string name = NativePath(journal).filename().string();
    fs::rename(NativePath(journal), StateFolder() / ("1" + name));
    const TRecovery recovery = Recover(path);
    EXPECT_EQ(recovery.What, TLeftover::Restored);
    EXPECT_EQ(ReadFile(path), small.bytes);
    EXPECT_TRUE(StateFiles().empty());

    // Another file's journal is left alone for that file.
    WriteFile(path, small.bytes);
    CutRun(path, SmallRange::Plan, half);
    fs::rename(NativePath(journal), StateFolder() / ("1" + name));
    WriteFile(path, other.bytes);
    EXPECT_EQ(Recover(path).What, TLeftover::None);
    EXPECT_EQ(ReadFile(path), other.bytes);
    EXPECT_EQ(StateFiles(), std::vector<std::string>{"1" + name});
}

// A run cut in one state folder, the file then rebuilt from another one (or
// by another user): the first folder's journal must not put its old bytes
// back over the finished work.
TEST_F(JournalTest, AFileRebuiltElsewhereKeepsItsNewPointers)
{
    const SmallRange small;
    WriteFile(path, small.bytes);
    CutRun(path, SmallRange::Plan, [](std::size_t word) { return word % 3 == 0; });
    const std::string journal = JournalOf(path);
    {
        // Another state folder: no journal there, so it plans from the torn
        // file and writes every word.
        TRomFile rom;
        rom.Open(path);
        const TRebuildPlan plan = SmallRange::Forced(rom);
        rom.WriteBytes(plan.RegionStart, plan.After.data(), plan.After.size());
        rom.Close();
    }
    EXPECT_FALSE(Examine(path).Interrupted());
    // Without a birth time, the file written since is not proven the
    // journal's own: the journal stays.
    const bool birth = KeepsBirth(path);
    EXPECT_EQ(Recover(path).What, birth ? TLeftover::Finished : TLeftover::None);
    EXPECT_EQ(ReadFile(path), small.Rebuilt());
    EXPECT_EQ(fs::exists(NativePath(journal)), !birth);
}

// A journal cut short was cut while it was being written, before the ROM
// was touched: it goes. One that is whole but does not add up is damaged (a
// bad sector, or a power cut before it reached the disk): it may be all
// that can undo a part-written file, so it is kept, set aside, and said.
TEST_F(JournalTest, ABrokenJournalIsDiscardedOrSetAsideAndTheRomLeftAsItIs)
{
    const SmallRange small;
    using Damage = std::function<void(const std::string& journal)>;
    const auto cut = [](std::int64_t keep) -> Damage {
        return [keep](const std::string& journal) {
            const auto size = static_cast<std::int64_t>(fs::file_size(NativePath(journal)));
            fs::resize_file(NativePath(journal), static_cast<std::uintmax_t>(keep < 0 ? size + keep : keep));
        };
    };
    const auto flip = [](std::int64_t at) -> Damage {
        return [at](const std::string& journal) {
            Bytes bytes = ReadFile(journal);
            bytes[static_cast<std::size_t>(at < 0 ? static_cast<std::int64_t>(bytes.size()) + at : at)] ^= 0x01;
            PlantJournal(journal, bytes);
        };
    };
    struct Case {
        const char* name;
        Damage damage;
        TLeftover expected;
    };
    const Case cases[] = {
        {"whole", [](const std::string&) {}, TLeftover::Restored},
        {"empty", cut(0), TLeftover::Discarded},
        {"cut inside the header", cut(20), TLeftover::Discarded},
        {"cut inside the new bytes", cut(-200), TLeftover::Discarded},
        {"without its fingerprint", cut(-16 - 24), TLeftover::Discarded},
        {"without its seal", cut(-24), TLeftover::Discarded},
        {"one byte longer",
         [](const std::string& j) { fs::resize_file(NativePath(j), fs::file_size(NativePath(j)) + 1); },
         TLeftover::Damaged},
        {"another magic", flip(0), TLeftover::Damaged},
        {"another change time", flip(56), TLeftover::Damaged},
        {"another ROM size", flip(64), TLeftover::Damaged},
        {"another region offset", flip(84), TLeftover::Damaged},
        {"another path", flip(-24 - 16 - 0x400 - 1), TLeftover::Damaged},
        {"a changed old byte", flip(-600), TLeftover::Damaged},
        {"a changed fingerprint", flip(-24 - 1), TLeftover::Damaged},
        // The seal only proves whose the journal is; the part-written file
        // proves it here.
        {"a changed seal", flip(-1), TLeftover::Restored},
        // Whole but of a format this Korvath does not know: kept, not used.
        {"another version", flip(9), TLeftover::OtherVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, small.bytes);
        CutRun(path, SmallRange::Plan, [](std::size_t word) { return word % 2 == 0; });
        const Bytes stopped = ReadFile(path);
        c.damage(JournalOf(path));
        const TRecovery recovery = Recover(path);
        EXPECT_EQ(recovery.What, c.expected);
        EXPECT_EQ(ReadFile(path), c.expected == TLeftover::Restored ? small.bytes : stopped);
        EXPECT_EQ(StateFiles().size(), recovery.SetAside() ? 1u : 0u);
        if (recovery.SetAside()) {
            EXPECT_NE(recovery.Notice().find("messo da parte in \"" + recovery.Journal + "\""), std::string::npos)
                << recovery.Notice();
            EXPECT_NE(recovery.Notice().find(c.expected == TLeftover::Damaged ? "danneggiato" : "formato"),
                      std::string::npos)
                << recovery.Notice();
        }
        EmptyHome();
    }
}

#ifndef _WIN32
// A symlink leads to the file's own path: its journal is found. A hard link
// is another path to the same numbers: the journal is not used from there
// (it may as well be another drive's file with the same numbers), but the
// user is told where its file is; the file's own path then recovers it.
// The ROM's folder is never written.
TEST_F(JournalTest, AJournalServesItsFileAtItsOwnPathOnly)
{
    const SmallRange small;
    const std::string symlink = dir.File("link.gba");
    const std::string hardlink = dir.File("hard.gba");
    fs::create_symlink(path, symlink);
    WriteFile(path, small.bytes);
    CutRun(path, SmallRange::Forced, [](std::size_t word) { return word < 10; });
    EXPECT_EQ(Recover(symlink).What, TLeftover::Restored);
    EXPECT_EQ(ReadFile(path), small.bytes);
    EXPECT_TRUE(StateFiles().empty());

    CutRun(path, SmallRange::Forced, [](std::size_t word) { return word < 10; });
    const Bytes torn = ReadFile(path);
    const std::string journal = JournalOf(path);
    fs::create_hard_link(path, hardlink);
    for (const bool write : {false, true}) {
        const TRecovery recovery = write ? Recover(hardlink) : Examine(hardlink);
        EXPECT_EQ(recovery.What, TLeftover::None);
        ASSERT_EQ(recovery.Others.size(), 1u);
        EXPECT_EQ(recovery.Others[0].Kind, TOtherJournal::TKind::Moved);
        EXPECT_EQ(recovery.Others[0].Journal, journal);
        EXPECT_NE(recovery.Notice().find("rimettilo in \"" + fs::canonical(path).string() + "\""), std::string::npos)
            << recovery.Notice();
        EXPECT_EQ(ReadFile(path), torn);
        EXPECT_TRUE(fs::exists(journal));
    }
    EXPECT_EQ(Recover(path).What, TLeftover::Restored);
    EXPECT_EQ(ReadFile(path), small.bytes);
    EXPECT_TRUE(StateFiles().empty());
}
#endif

// Every file seen with one device and file number, as two drives that report
// no serial number (or two new file systems' first files) show them, on a
// file system that keeps no birth time (one that does tells them apart), or
// with the birth time given.
class OneNumber : public os::TFileSystemLayer {
public:
    os::Handle OpenExisting(const std::string& fileName, os::Access access, os::FileIdentity& identity) override
    {
        const os::Handle handle = Below().OpenExisting(fileName, access, identity);
        Same(identity);
        return handle;
    }
    bool IdentityOf(const std::string& fileName, os::FileIdentity& identity) override
    {
        const bool found = Below().IdentityOf(fileName, identity);
        Same(identity);
        return found;
    }

    std::int64_t birth = 0;

private:
    void Same(os::FileIdentity& identity) const
    {
        identity.Device = 0;
        identity.Inode = 12;
        identity.InodeHigh = 0;
        identity.Birth = birth;
    }
};

// Two ROMs on two drives with one number: a run on the second never uses,
// sets aside or removes the first one's journal, nor calls it its own, and
// the first file is recovered afterwards, whatever the second holds.
TEST_F(JournalTest, TwoFilesWithOneNumberNeverShareAJournal)
{
    const OneNumber oneNumber;
    const SmallRange small;
    SmallRange other;
    other.bytes[0x101] = 'Z';
    const TempDir second;
    const std::string copy = second.File("rom.gba");
    const auto half = [](std::size_t word) { return word < SmallRange::kWords / 2; };
    struct Case {
        const char* name;
        std::function<Bytes(const Bytes& torn)> secondFile;
    };
    const Case cases[] = {
        {"an untouched copy", [&](const Bytes&) { return small.bytes; }},
        {"a copy of the part-written file", [](const Bytes& torn) { return torn; }},
        {"another text", [&](const Bytes&) { return other.bytes; }},
        {"the copy rebuilt", [&](const Bytes&) { return small.Rebuilt(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, small.bytes);
        CutRun(path, SmallRange::Plan, half);
        const Bytes torn = ReadFile(path);
        const Bytes mine = c.secondFile(torn);
        WriteFile(copy, mine);
        const std::string journal = JournalOf(path);
        const Bytes journalBytes = ReadFile(journal);
        EXPECT_NE(JournalOf(copy), journal);
        for (const bool write : {false, true}) {
            const TRecovery recovery = write ? Recover(copy) : Examine(copy);
            EXPECT_EQ(recovery.What, TLeftover::None);
            EXPECT_FALSE(recovery.Interrupted());
            // Told, as a journal of another path with these numbers, never
            // as this file replaced or edited.
            ASSERT_EQ(recovery.Others.size(), 1u);
            EXPECT_EQ(recovery.Others[0].Kind, TOtherJournal::TKind::Moved);
            EXPECT_EQ(recovery.Notice().find("sostituito"), std::string::npos) << recovery.Notice();
            EXPECT_NE(recovery.Notice().find(journal), std::string::npos) << recovery.Notice();
        }
        // A whole run on the second file, too.
        if (c.secondFile(torn) != torn) {
            Rebuild(copy, SmallRange::Forced);
            EXPECT_EQ(ReadFile(copy), *LiteralRange(mine, 0, 0x7FF, SmallRange::kPointers));
        }
        EXPECT_EQ(ReadFile(journal), journalBytes);
        EXPECT_EQ(ReadFile(path), torn);
        EXPECT_EQ(Recover(path).What, TLeftover::Restored);
        EXPECT_EQ(ReadFile(path), small.bytes);
        EXPECT_TRUE(StateFiles().empty());
        EmptyHome();
    }
}

// Two USB sticks that take turns at one path: the file there is the one of
// the stick plugged in, and both show one device and file number and no
// birth time (a file system that keeps none, as ext4 with small inodes; any
// file under Wine, where a drive letter pointed at another folder keeps its
// serial and file id).
class SwappedSticks : public os::TFileSystemLayer {
public:
    explicit SwappedSticks(std::string at) : at_(std::move(at)) {}

    os::Handle OpenExisting(const std::string& fileName, os::Access access, os::FileIdentity& identity) override
    {
        const os::Handle handle = Below().OpenExisting(fileName == at_ ? plugged : fileName, access, identity);
        if (fileName == at_)
            Same(identity);
        return handle;
    }
    bool IdentityOf(const std::string& fileName, os::FileIdentity& identity) override
    {
        const bool found = Below().IdentityOf(fileName == at_ ? plugged : fileName, identity);
        if (fileName == at_)
            Same(identity);
        return found;
    }

    std::string plugged; // the stick's file in the machine now

private:
    void Same(os::FileIdentity& identity) const
    {
        identity.Device = 0x801;
        identity.Inode = 12;
        identity.InodeHigh = 0;
        identity.Birth = 0;
        identity.Path = at_;
    }

    std::string at_;
};

// A run cut on one stick, then runs on the other stick's copy of the file at
// the same path: the cut run's journal is never removed nor set aside because
// that copy looks untouched or finished, and each run and `diari` say so. The
// first stick, back, is recovered (a file untouched since its journal is
// proven by its change time; one cut after the run's last write but before
// the run sealed its journal is proven by nothing, and its journal stays).
TEST_F(JournalTest, ASwappedStickNeverTakesTheCutRunsJournal)
{
    const SmallRange small;
    const Bytes rebuilt = small.Rebuilt();
    const std::string first = dir.File("first.gba");
    const std::string second = dir.File("second.gba");
    const std::string stick = dir.File("chiavetta.gba");
    SwappedSticks sticks(stick);
    struct Case {
        const char* name;
        std::function<bool(std::size_t)> written; // the words the cut run wrote on the first stick
        const Bytes& copy;                        // the second stick's file
        TLeftover firstBack;                      // what the first stick, back, gets
    };
    const auto half = [](std::size_t word) { return word < SmallRange::kWords / 2; };
    const auto none = [](std::size_t) { return false; };
    const auto all = [](std::size_t) { return true; };
    const Case cases[] = {
        {"cut half-way, a clean copy", half, small.bytes, TLeftover::Restored},
        {"cut half-way, a rebuilt copy", half, rebuilt, TLeftover::Restored},
        {"cut before the first write, a clean copy", none, small.bytes, TLeftover::Untouched},
        {"cut after the last write, a rebuilt copy", all, rebuilt, TLeftover::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sticks.plugged = first;
        WriteFile(first, small.bytes);
        CutRun(stick, SmallRange::Plan, c.written);
        const Bytes cut = ReadFile(first);
        const std::string journal = JournalOf(stick);
        const std::string journalName = NativePath(journal).filename().string();
        const Bytes journalBytes = ReadFile(journal);

        sticks.plugged = second;
        WriteFile(second, c.copy);
        for (const bool write : {false, true}) {
            const TRecovery recovery = write ? Recover(stick) : Examine(stick);
            EXPECT_EQ(recovery.What, TLeftover::None);
            EXPECT_FALSE(recovery.Interrupted());
            ASSERT_EQ(recovery.Others.size(), 1u);
            EXPECT_EQ(recovery.Others[0].Kind, TOtherJournal::TKind::Unproven);
            EXPECT_EQ(recovery.Others[0].Journal, journal);
            const std::string notice = recovery.Notice();
            EXPECT_NE(notice.find(journal), std::string::npos) << notice;
            EXPECT_NE(notice.find("non si può dimostrare che sia questo file"), std::string::npos) << notice;
            EXPECT_NE(notice.find("né usato né tolto"), std::string::npos) << notice;
            EXPECT_EQ(ReadFile(second), c.copy);
        }
        const std::vector<TJournalEntry> listed = ListJournals();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].Journal, journal);
        EXPECT_FALSE(listed[0].SetAside);
        EXPECT_NE(listed[0].Fate.find("non si può dimostrare"), std::string::npos) << listed[0].Fate;
        EXPECT_NE(listed[0].Fate.find("nessun ripuntamento lo toglierà"), std::string::npos) << listed[0].Fate;

        // A whole run on the second stick, its own journal beside that one.
        Rebuild(stick, SmallRange::Forced);
        EXPECT_EQ(ReadFile(second), *LiteralRange(c.copy, 0, 0x7FF, SmallRange::kPointers));
        EXPECT_EQ(StateFiles(), std::vector<std::string>{journalName});
        EXPECT_EQ(ReadFile(journal), journalBytes);
        EXPECT_EQ(ReadFile(first), cut);

        sticks.plugged = first;
        const TRecovery back = Recover(stick);
        EXPECT_EQ(back.What, c.firstBack);
        EXPECT_EQ(ReadFile(first), c.firstBack == TLeftover::Restored ? small.bytes : cut);
        EXPECT_EQ(StateFiles().empty(), c.firstBack != TLeftover::None);
        if (c.firstBack == TLeftover::None) {
            ASSERT_EQ(back.Others.size(), 1u);
            EXPECT_EQ(back.Others[0].Kind, TOtherJournal::TKind::Unproven);
        }
        EmptyHome();
    }
}

// Without a birth time, a run seals its journal with the file's change time
// after its last write, just before removing it: a journal left from then on
// (its removal failed, or cut) is proven the file's own by the next run and
// goes; one left before the seal, on a file whose every word is new, is
// proven by nothing, and stays.
TEST_F(JournalTest, ASealedJournalIsProvenItsFilesOwn)
{
    const OneNumber noBirth;
    const SmallRange small;
    const Bytes rebuilt = small.Rebuilt();
    // Keeps the journal's bytes as they are when the run removes it (through
    // the run's own handle: Windows lets nobody else open it).
    class Keeper : public os::TFileSystemLayer {
    public:
        void RemoveInFolder(os::Handle folder, const std::string& path, const std::string& name,
                            os::Handle file) override
        {
            kept.resize(static_cast<std::size_t>(Below().SizeOf(file)));
            for (std::size_t done = 0; done < kept.size();)
                done += Below().ReadAt(file, static_cast<std::int64_t>(done), kept.data() + done, kept.size() - done);
            Below().RemoveInFolder(folder, path, name, file);
        }
        Bytes kept;
    };
    struct Case {
        const char* name;
        bool sealed;
        TLeftover expected;
    };
    const Case cases[] = {
        {"left when its removal began", true, TLeftover::Finished},
        // The seal's place as the journal was first written.
        {"left after the last write, before the seal", false, TLeftover::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, small.bytes);
        Bytes kept;
        {
            Keeper keeper;
            Rebuild(path, SmallRange::Plan);
            kept = keeper.kept;
        }
        ASSERT_GT(kept.size(), 24u);
        EXPECT_TRUE(std::any_of(kept.end() - 24, kept.end(), [](std::uint8_t b) { return b != 0; }));
        if (!c.sealed)
            std::fill(kept.end() - 24, kept.end(), 0);
        EXPECT_EQ(ReadFile(path), rebuilt);
        PlantJournal(JournalOf(path), kept);
        const TRecovery recovery = Recover(path);
        EXPECT_EQ(recovery.What, c.expected);
        EXPECT_EQ(ReadFile(path), rebuilt);
        EXPECT_EQ(StateFiles().empty(), c.expected != TLeftover::None);
        EXPECT_EQ(recovery.Notice().empty(), c.expected != TLeftover::None) << recovery.Notice();
        EmptyHome();
    }

    // A journal that cannot be removed: the run puts the old bytes back, and
    // the journal, sealed after that, goes at the next run.
    WriteFile(path, small.bytes);
    {
        const StepWatch failing = StepWatch::FailFrom({TStep::JournalRemove}, 1);
        EXPECT_THROW(Rebuild(path, SmallRange::Plan), ERomError);
    }
    EXPECT_EQ(ReadFile(path), small.bytes);
    ASSERT_EQ(StateFiles().size(), 1u);
    EXPECT_EQ(Recover(path).What, TLeftover::Untouched);
    EXPECT_TRUE(StateFiles().empty());
}

#ifndef _WIN32
// The runs stopped at every step, on a file system without birth times (the
// run's child sees the same layer).
TEST_F(JournalTest, ARunStoppedAtAnyStepWithoutABirthTimeIsUndoneByTheNextOne)
{
    const OneNumber noBirth;
    const GameImage game = GameImage::WithTerminators(2602, 5);
    const TwoBlockProject project;
    StopAtEveryStep(game.bytes, kDialogue);
    StopAtEveryStep(project.bytes, kProject);
}
#endif

// A small range image whose run was cut half-way at path, and another text.
struct ACutFile {
    SmallRange small;
    SmallRange other;
    Bytes torn;
    std::string journal;
    explicit ACutFile(const std::string& path)
    {
        other.bytes[0x101] = 'Z';
        WriteFile(path, small.bytes);
        CutRun(path, SmallRange::Plan, [](std::size_t word) { return word % 2 == 0; });
        torn = ReadFile(path);
        journal = JournalOf(path);
    }
};

// The file removed and another copied in its place gets the number back
// (ext4 often gives it): its birth time tells it from the cut run's file. Its
// runs leave that journal alone, even though it has their journal's name, and
// write theirs beside it; the cut file, back, is recovered.
TEST_F(JournalTest, AFileThatGotTheNumberBackLeavesTheJournalAlone)
{
    OneNumber oneNumber;
    oneNumber.birth = 1;
    const ACutFile cut(path);
    const SmallRange& small = cut.small;
    const SmallRange& other = cut.other;
    const Bytes& torn = cut.torn;
    const std::string& journal = cut.journal;
    const Bytes journalBytes = ReadFile(journal);

    oneNumber.birth = 2;
    WriteFile(path, other.bytes);
    EXPECT_EQ(JournalOf(path), journal);
    const TRecovery recovery = Recover(path);
    EXPECT_EQ(recovery.What, TLeftover::None);
    ASSERT_EQ(recovery.Others.size(), 1u);
    EXPECT_EQ(recovery.Others[0].Kind, TOtherJournal::TKind::Replaced);
    // Whole runs, and one cut and recovered, beside the other journal.
    Rebuild(path, SmallRange::Forced);
    EXPECT_EQ(ReadFile(path), *LiteralRange(other.bytes, 0, 0x7FF, SmallRange::kPointers));
    WriteFile(path, other.bytes);
    CutRun(path, SmallRange::Forced, [](std::size_t word) { return word < 10; });
    EXPECT_EQ(StateFiles().size(), 2u);
    EXPECT_EQ(Recover(path).What, TLeftover::Restored);
    EXPECT_EQ(ReadFile(path), other.bytes);
    EXPECT_EQ(StateFiles().size(), 1u);
    EXPECT_EQ(ReadFile(journal), journalBytes);

    oneNumber.birth = 1;
    WriteFile(path, torn);
    EXPECT_EQ(Recover(path).What, TLeftover::Restored);
    EXPECT_EQ(ReadFile(path), small.bytes);
    EXPECT_TRUE(StateFiles().empty());
}

#ifndef _WIN32
// Another file put at the ROM's path (a save through a new file and a
// rename): the journal is the other file's, left alone and said as such; it
// serves its file again once that is back.
TEST_F(JournalTest, AFileReplacedAtThePathLeavesTheJournalAlone)
{
    const ACutFile cut(path);
    const SmallRange& small = cut.small;
    const SmallRange& other = cut.other;
    const std::string& journal = cut.journal;
    const std::string moved = dir.File("kept.gba");
    fs::rename(path, moved);
    WriteFile(path, other.bytes);
    const TRecovery recovery = Recover(path);
    EXPECT_EQ(recovery.What, TLeftover::None);
    ASSERT_EQ(recovery.Others.size(), 1u);
    EXPECT_EQ(recovery.Others[0].Kind, TOtherJournal::TKind::Replaced);
    EXPECT_NE(recovery.Notice().find("di un altro file che si trovava in questo stesso percorso"), std::string::npos)
        << recovery.Notice();
    EXPECT_EQ(ReadFile(path), other.bytes);
    EXPECT_TRUE(fs::exists(journal));
    fs::rename(moved, path);
    EXPECT_EQ(Recover(path).What, TLeftover::Restored);
    EXPECT_EQ(ReadFile(path), small.bytes);
    EXPECT_TRUE(StateFiles().empty());
}
#endif

// The journals earlier Korvaths left still undo their cut run, when the
// path they name still leads to this file; otherwise they are left alone.
// Format 3 is named after the numbers alone and keeps the path as it was
// typed; format 4 has no change time and no seal.
TEST_F(JournalTest, AnEarlierKorvathsJournalStillServesItsFile)
{
    const SmallRange small;
    // Format 5 has a change time after the date, and a seal after the
    // fingerprint; format 4 has neither, and format 3 not the three numbers
    // before them either.
    const auto asFormat = [](const Bytes& journal, std::uint8_t version) {
        const std::size_t dropped = version == 4 ? 8 : 32;
        Bytes earlier(journal.begin(), journal.begin() + static_cast<std::ptrdiff_t>(64 - dropped));
        earlier.insert(earlier.end(), journal.begin() + 64, journal.end() - 24 - 16);
        earlier[8] = version;
        const auto header = static_cast<std::uint32_t>((journal[12] | journal[13] << 8) - dropped);
        earlier[12] = static_cast<std::uint8_t>(header);
        earlier[13] = static_cast<std::uint8_t>(header >> 8);
        const TFingerprint whole = FingerprintOf(earlier.data(), earlier.size());
        for (const std::uint64_t half : {whole.Low, whole.High})
            for (int i = 0; i < 8; ++i)
                earlier.push_back(static_cast<std::uint8_t>(half >> (8 * i)));
        return earlier;
    };
    for (const std::uint8_t version : {3, 4})
        for (const bool sameFile : {true, false}) {
            SCOPED_TRACE(std::string("format ") + std::to_string(version) +
                         (sameFile ? ": its file" : ": another file at its path"));
            WriteFile(path, small.bytes);
            CutRun(path, SmallRange::Plan, [](std::size_t word) { return word < 100; });
            const Bytes torn = ReadFile(path);
            const std::string journal = JournalOf(path);
            const std::string name = NativePath(journal).filename().string();
            const std::string earlier =
                version == 3 ? (StateFolder() / name.substr(0, name.rfind('-'))).string() + ".journal" : journal;
            const Bytes bytes = asFormat(ReadFile(journal), version);
            fs::remove(NativePath(journal));
            PlantJournal(earlier, bytes);
            if (!sameFile) {
                // The path now leads to a copy: the journal's numbers are not its.
                const std::string other = dir.File("copy.gba");
                fs::copy_file(NativePath(path), NativePath(other));
                fs::remove(NativePath(path));
                fs::rename(NativePath(other), NativePath(path));
            }
            const TRecovery recovery = Recover(path);
            EXPECT_EQ(recovery.What, sameFile ? TLeftover::Restored : TLeftover::None);
            EXPECT_EQ(ReadFile(path), sameFile ? small.bytes : torn);
            EXPECT_EQ(fs::exists(NativePath(earlier)), !sameFile);
            EmptyHome();
        }
}

TEST_F(JournalTest, NothingIsWrittenBesideTheRom)
{
    const SmallRange small;
    const fs::path folder = dir.Path() / "ro";
    fs::create_directory(folder);
    const std::string rom = Utf8(folder / "rom.gba");
    WriteFile(rom, small.bytes);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    Rebuild(rom, SmallRange::Plan);
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(ReadFile(rom), small.Rebuilt());
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_TRUE(HomeHoldsOnlyTheStateFolder());
}

// An enlargement cut short: its journal on disk, and the file as a cut may
// leave it, from the old length (nothing done) to the new one padded (done),
// through every state between: a length that outlived its bytes (zeros), or
// padding that reached past the old end without the whole new length.
TEST_F(JournalTest, ACutEnlargementIsCutBackOrFinished)
{
    const Bytes image(0x3000, 0x41);
    constexpr std::size_t kNew = 8u << 20;
    const auto padded = [&image](std::size_t size, std::uint8_t fill) {
        Bytes bytes = image;
        bytes.resize(size, fill);
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes cut;
        TLeftover expected;
    };
    Bytes holes = padded(kNew, 0xFF);
    std::fill(holes.begin() + 0x100000, holes.begin() + 0x100200, 0);
    const Case cases[] = {
        {"nothing done", image, TLeftover::Untouched},
        {"done", padded(kNew, 0xFF), TLeftover::Finished},
        {"the new length, no padding", padded(kNew, 0), TLeftover::Restored},
        {"the new length, a hole in the padding", holes, TLeftover::Restored},
        {"padding past the old end, not the whole length", padded(0x3200, 0xFF), TLeftover::Restored},
        {"longer than the new length", padded(kNew + 1, 0xFF), TLeftover::LengthChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, image);
        {
            TRomFile rom;
            rom.Open(path);
            const TChange change = PlanEnlarge(rom, kNew);
            const TJournal journal(rom, change.Plans, change.NewSize);
            rom.Close();
        }
        // Nothing done is nothing written; without a birth time, a file
        // written since is proven the journal's own only where the journal
        // proves it part-written.
        if (c.cut != image)
            WriteFile(path, c.cut);
        const TLeftover expected =
            KeepsBirth(path) || c.expected == TLeftover::Restored || c.expected == TLeftover::Untouched
                ? c.expected
                : TLeftover::None;
        EXPECT_EQ(Recover(path).What, expected);
        EXPECT_EQ(ReadFile(path), c.expected == TLeftover::Restored ? image : c.cut);
        const bool gone =
            expected == TLeftover::Untouched || expected == TLeftover::Finished || expected == TLeftover::Restored;
        EXPECT_EQ(StateFiles().size(), gone ? 0u : 1u);
        EmptyHome();
    }
}

// An empty journal is what a cut leaves when the journal was created but none
// of it was written: the next run removes it and leaves the ROM as it is.
TEST_F(JournalTest, AnEmptyJournalIsDiscarded)
{
    const SmallRange small;
    WriteFile(path, small.bytes);
    PlantJournal(JournalOf(path), {});
    EXPECT_EQ(Recover(path).What, TLeftover::Discarded);
    EXPECT_EQ(ReadFile(path), small.bytes);
    EXPECT_TRUE(StateFiles().empty());
}

// The state folder is made once and kept, empty, between runs: the journal
// inside goes at the end of every run.
TEST_F(JournalTest, TheStateFolderStaysAndStaysEmpty)
{
    const SmallRange small;
    for (int run = 0; run < 2; ++run) {
        WriteFile(path, small.bytes);
        Rebuild(path, SmallRange::Plan);
        EXPECT_TRUE(fs::is_directory(StateFolder())) << run;
        EXPECT_TRUE(StateFiles().empty()) << run;
        EXPECT_TRUE(HomeHoldsOnlyTheStateFolder()) << run;
    }
}

// The parent of each folder made for the journal is put on disk; when that
// fails, nothing is written.
TEST_F(JournalTest, ANewStateFolderIsPutOnDiskInItsParent)
{
    const SmallRange small;
    WriteFile(path, small.bytes);
    {
        const StepWatch failing({TStep::FolderFlush}, 2, 2, kIoError);
        try {
            Rebuild(path, SmallRange::Plan);
            ADD_FAILURE() << "written although its folder is not on disk";
        } catch (const ERomError& error) {
            EXPECT_NE(std::string(error.what()).find("impossibile salvare sul disco la cartella"), std::string::npos)
                << error.what();
        }
    }
    EXPECT_EQ(ReadFile(path), small.bytes);
    EXPECT_TRUE(StateFiles().empty());
}

#ifndef _WIN32
// A new folder of the journals' that cannot be made the user's alone is not
// used: the run is refused with the reason and the ROM is not touched.
TEST_F(JournalTest, ANewStateFolderThatCannotBeMadePrivateIsRefused)
{
    const SmallRange small;
    WriteFile(path, small.bytes);
    const PosixCallsChanged changed([](os::TPosixCalls& calls) {
        calls.ChangeMode = [](int, unsigned) {
            errno = EPERM;
            return -1;
        };
    });
    try {
        Rebuild(path, SmallRange::Plan);
        ADD_FAILURE() << "written with a folder that may not be private";
    } catch (const ERomError& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("impossibile rendere privata la cartella \"", 0), 0u) << message;
        EXPECT_NE(message.find("\": operazione non permessa"), std::string::npos) << message;
    }
    EXPECT_EQ(ReadFile(path), small.bytes);
}
#endif

// A full disk or a broken one while the journal is written or put on disk is
// said to be the journal's, and nothing reaches the ROM.
TEST_F(JournalTest, JournalErrorsNameTheJournal)
{
    const SmallRange small;
    struct Case {
        TStep step;
        int error;
        const char* words;
    };
    const Case cases[] = {
        {TStep::JournalWrite, kDiskFull, "impossibile scrivere il diario delle modifiche"},
        {TStep::JournalFlush, kIoError, "impossibile salvare sul disco il diario delle modifiche"},
    };
    for (const Case& c : cases) {
        WriteFile(path, small.bytes);
        try {
            const StepWatch failing({c.step}, 1, 1, c.error);
            Rebuild(path, SmallRange::Plan);
            ADD_FAILURE() << c.words << ": no error";
        } catch (const ERomError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(c.words), std::string::npos) << message;
            EXPECT_NE(message.find(JournalOf(path)), std::string::npos) << message;
            if (c.error == kDiskFull) {
                EXPECT_NE(message.find("il disco è pieno"), std::string::npos) << message;
            }
        }
        EXPECT_EQ(ReadFile(path), small.bytes) << c.words;
        EXPECT_TRUE(StateFiles().empty()) << c.words;
    }
}

// The rules judge the facts the system gives, the same on every system:
// each refusal in its words, the first fault found named when there are
// several (a link before what it leads to, more than one name before a place
// elsewhere, which a second name also gives), and the user's own private
// folder and journal let through. Here too the facts that only root can
// make (another user's) and those only Windows gives (a reparse point, a
// place elsewhere).
TEST(StateFolderRules, EachRefusalInItsWords)
{
    using TLink = os::TEntryFacts::TLink;
    const auto facts = [](auto change) {
        os::TEntryFacts made;
        change(made);
        return made;
    };
    const auto folder = [&](auto change) {
        return facts([&](os::TEntryFacts& f) {
            f.Folder = true;
            f.Mode = 0700;
            change(f);
        });
    };
    const auto journal = [&](auto change) {
        return facts([&](os::TEntryFacts& f) {
            f.Regular = true;
            f.Mode = 0600;
            change(f);
        });
    };
    const std::string path = "/home/u/.local/state/korvath";
    const std::string ofFolder = "la cartella del diario delle modifiche \"" + path + "\" ";
    const std::string notUsed = ": per sicurezza Korvath non la usa e non scrive nulla";
    struct Case {
        os::TEntryFacts facts;
        std::string why; // empty: let through
    };
    const Case folders[] = {
        {folder([](auto&) {}), ""},
        {folder([](auto& f) { f.Mode = -1; }), ""},
        {folder([](auto& f) { f.Mode = 0755; }), ""},
        {folder([](auto& f) { f.Mode = 0770; }), "è scrivibile da altri utenti (chmod 700 la rende privata)"},
        {folder([](auto& f) { f.Mode = 0702; }), "è scrivibile da altri utenti (chmod 700 la rende privata)"},
        {folder([](auto& f) { f.Owned = false; }), "non appartiene a questo utente"},
        {facts([](auto& f) { f.Link = TLink::Symbolic; }), "è un collegamento simbolico"},
        {folder([](auto& f) { f.Link = TLink::Other; }), "è un collegamento"},
        {folder([](auto& f) { f.Elsewhere = true; }), "è un collegamento"},
        {facts([](auto& f) { f.Regular = true; }), "non è una cartella"},
        {folder([](auto& f) {
             f.Owned = false;
             f.Mode = 0777;
         }),
         "non appartiene a questo utente"},
    };
    // What the check says of each case: nothing, or the whole message.
    const auto said = [](auto check, const std::string& at, const os::TEntryFacts& given) {
        try {
            check(at, given);
            return std::string();
        } catch (const ERomError& error) {
            return std::string(error.what());
        }
    };
    for (const Case& c : folders)
        EXPECT_EQ(said(os::CheckStateFolder, path, c.facts), c.why.empty() ? "" : ofFolder + c.why + notUsed);
    const std::string file = path + "/diario";
    const Case journals[] = {
        {journal([](auto&) {}), ""},
        {journal([](auto& f) { f.Mode = -1; }), ""},
        {journal([](auto& f) { f.Mode = 0644; }), "ha i permessi 0644 invece di 0600"},
        {journal([](auto& f) { f.Mode = 04600; }), "ha i permessi 4600 invece di 0600"},
        {journal([](auto& f) { f.Owned = false; }), "non appartiene a questo utente"},
        {journal([](auto& f) { f.Names = 2; }), "ha più di un nome (collegamenti fisici)"},
        {journal([](auto& f) {
             f.Names = 2;
             f.Elsewhere = true;
         }),
         "ha più di un nome (collegamenti fisici)"},
        {journal([](auto& f) { f.Elsewhere = true; }), "è un collegamento"},
        {facts([](auto& f) { f.Link = TLink::Symbolic; }), "è un collegamento simbolico"},
        {journal([](auto& f) { f.Link = TLink::Other; }), "è un collegamento"},
        {facts([](auto& f) { f.Folder = true; }), "non è un file normale"},
        {journal([](auto& f) {
             f.Regular = false;
             f.Mode = 0644;
         }),
         "non è un file normale"},
    };
    for (const Case& c : journals)
        EXPECT_EQ(said(os::CheckJournal, file, c.facts),
                  c.why.empty()
                      ? ""
                      : "il diario delle modifiche \"" + file + "\" " + c.why + ": per sicurezza Korvath non lo legge");
}

// What the file layer finds under a journal's name, judged above it the same
// on every system: the rules first, so that even a file another Korvath
// holds is refused when they refuse it; a file the rules refuse is closed
// again; something that is not a file and that the rules let pass is still
// not read.
TEST(StateFolderRules, WhatTheLayerFindsIsJudgedAboveIt)
{
    using TFound = os::TFolderEntry::TFound;
    constexpr os::Handle kFile = 4242; // never reaches the system
    class Finder : public os::TFileSystemLayer {
    public:
        os::TFolderEntry found;
        std::vector<os::Handle> closed;
        os::TFolderEntry OpenInFolder(os::Handle, const std::string&, const std::string&) override { return found; }
        void CloseHandle(os::Handle handle) override
        {
            if (handle != kFile)
                Below().CloseHandle(handle);
            else
                closed.push_back(handle);
        }
    };
    os::TEntryFacts own;
    own.Regular = true;
    own.Mode = 0600;
    os::TEntryFacts linked;
    linked.Link = os::TEntryFacts::TLink::Symbolic;
    os::TEntryFacts twoNames = own;
    twoNames.Names = 2;
    struct Case {
        const char* name;
        os::TFolderEntry found;
        os::Handle handle; // what OpenJournal gives
        bool inUse;
        const char* words; // of the error; nullptr: none
        bool closed;       // the layer's file closed again
    };
    const Case cases[] = {
        {"nothing", {TFound::Nothing, os::kNoHandle, {}}, os::kNoHandle, false, nullptr, false},
        {"the user's own file", {TFound::File, kFile, own}, kFile, false, nullptr, false},
        {"a file the rules refuse", {TFound::File, kFile, twoNames}, os::kNoHandle, false, "più di un nome", true},
        {"a file in use, facts unknown", {TFound::InUse, os::kNoHandle, {}}, os::kNoHandle, true, nullptr, false},
        {"a file in use, the user's own", {TFound::InUse, os::kNoHandle, own}, os::kNoHandle, true, nullptr, false},
        {"a file in use that the rules refuse",
         {TFound::InUse, os::kNoHandle, twoNames},
         os::kNoHandle,
         false,
         "più di un nome",
         false},
        {"a link",
         {TFound::NotAFile, os::kNoHandle, linked},
         os::kNoHandle,
         false,
         "è un collegamento simbolico",
         false},
        {"not a file, facts that pass",
         {TFound::NotAFile, os::kNoHandle, own},
         os::kNoHandle,
         false,
         "impossibile leggere il diario delle modifiche",
         false},
    };
    const TempDir dir;
    const std::unique_ptr<os::TStateFolder> folder =
        os::TStateFolder::OpenOrCreate({os::NormalFolderPath(Utf8(dir.Path())), {"korvath"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Finder finder;
        finder.found = c.found;
        bool inUse = !c.inUse;
        std::string error;
        os::Handle handle = os::kNoHandle;
        try {
            handle = folder->OpenJournal("a.journal", &inUse);
        } catch (const ERomError& e) {
            error = e.what();
        }
        EXPECT_EQ(handle, c.handle);
        if (c.words == nullptr) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(inUse, c.inUse);
        } else {
            EXPECT_NE(error.find(c.words), std::string::npos) << error;
            EXPECT_NE(error.find(folder->PathOf("a.journal")), std::string::npos) << error;
        }
        EXPECT_EQ(finder.closed, c.closed ? std::vector<os::Handle>{kFile} : std::vector<os::Handle>{});
    }
}

#ifndef _WIN32
TEST_F(JournalTest, ASymlinkWhereTheJournalGoesIsRefused)
{
    const SmallRange small;
    WriteFile(path, small.bytes);
    const std::string target = dir.File("target");
    WriteFile(target, Bytes{1, 2, 3});
    fs::create_directories(StateFolder());
    fs::create_symlink(target, JournalOf(path));
    EXPECT_THROW(Rebuild(path, SmallRange::Plan), ERomError);
    EXPECT_EQ(ReadFile(path), small.bytes);
    EXPECT_EQ(ReadFile(target), (Bytes{1, 2, 3}));
    EXPECT_THROW(Recover(path), ERomError);
    // Committing without the recovery first refuses too, and leaves the link.
    {
        TRomFile rom;
        rom.Open(path);
        EXPECT_THROW(CommitPlan(rom, SmallRange::Plan(rom)), ERomError);
    }
    EXPECT_TRUE(fs::is_symlink(JournalOf(path)));
    EXPECT_EQ(ReadFile(path), small.bytes);
}

// Only the user's own journal, in the user's own folder, is ever read: a
// state folder that another user could write, or that leads elsewhere, or a
// journal that is not the user's private file, stops the run before anything
// is read or written. The planted journal here is a real one whose old bytes
// would write "PWNED!" into the ROM.
TEST_F(JournalTest, OnlyTheUsersOwnJournalIsRead)
{
    const SmallRange small;
    Bytes planted = small.bytes;
    std::copy_n("PWNED!", 6, planted.begin() + 0x801);
    const bool root = ::geteuid() == 0;
    const std::string elsewhere = dir.File("elsewhere");
    struct Case {
        const char* name;
        std::function<void(const std::string& journal)> make;
        const char* words;
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"a state folder that others can write",
         [](const std::string&) { fs::permissions(StateFolder(), fs::perms::all, fs::perm_options::replace); },
         "è scrivibile da altri utenti"},
        {"a state folder that is a symlink",
         [&](const std::string&) {
             fs::rename(StateFolder(), elsewhere);
             fs::create_directory_symlink(elsewhere, StateFolder());
         },
         "è un collegamento simbolico"},
        {"a state folder of another user",
         [](const std::string&) { (void)!::chown(StateFolder().c_str(), 65534, 65534); }, "non appartiene", true},
        {"a journal that others can read", [](const std::string& j) { ::chmod(j.c_str(), 0644); }, "0644"},
        {"a journal of another user", [](const std::string& j) { (void)!::chown(j.c_str(), 65534, 65534); },
         "non appartiene", true},
        {"a journal with a second name", [&](const std::string& j) { fs::create_hard_link(j, dir.File("second")); },
         "più di un nome"},
        {"a FIFO as the journal",
         [](const std::string& j) {
             fs::remove(j);
             ::mkfifo(j.c_str(), 0600);
         },
         "non è un file normale"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root)
            continue; // only root can give a file to another user
        // A cut run whose journal would put "PWNED!" back.
        WriteFile(path, planted);
        CutRun(path, SmallRange::Forced, [](std::size_t word) { return word < 10; });
        const Bytes before = ReadFile(path);
        const std::string journal = JournalOf(path);
        c.make(journal);
        for (const bool write : {false, true}) {
            try {
                write ? Recover(path) : Examine(path);
                ADD_FAILURE() << "read";
            } catch (const ERomError& error) {
                EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << error.what();
                EXPECT_NE(std::string(error.what()).find("per sicurezza"), std::string::npos) << error.what();
            }
            EXPECT_EQ(ReadFile(path), before);
        }
        EXPECT_THROW(Rebuild(path, SmallRange::Plan), ERomError);
        EXPECT_EQ(ReadFile(path), before);
        fs::remove_all(elsewhere);
        fs::remove_all(dir.File("second"));
        EmptyHome();
    }
}

// The folders of HOME and XDG_STATE_HOME are taken as written: "." and ".."
// make no folder off the way, and a HOME that is not absolute is refused as
// such.
TEST_F(JournalTest, WhereTheStateFolderIs)
{
    const SmallRange small;
    const std::string home = ::getenv("HOME");
    const std::string state = ::getenv("XDG_STATE_HOME");
    struct Case {
        const char* name;
        const char* home;
        const char* state; // nullptr: unset
        const char* error; // nullptr: the run goes
        const char* folder;
    };
    const Case cases[] = {
        {"dots in XDG_STATE_HOME", "h", "s/./a/../b", nullptr, "s/b/korvath"},
        {"dots in HOME", "x/../h/.", nullptr, nullptr, "h/.local/state/korvath"},
        {"a relative XDG_STATE_HOME is not used", "h", "relative", nullptr, "h/.local/state/korvath"},
        {"a relative HOME", "relative/home", nullptr, "non è un percorso assoluto", nullptr},
        {"no HOME", nullptr, nullptr, "HOME non è impostata", nullptr},
    };
    const fs::path base = PrivateHome();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, small.bytes);
        const auto absolute = [&](const char* value) {
            return std::string(value).rfind("relative", 0) == 0 ? std::string(value) : (base / value).string();
        };
        if (c.home != nullptr)
            ::setenv("HOME", absolute(c.home).c_str(), 1);
        else
            ::unsetenv("HOME");
        if (c.state != nullptr)
            ::setenv("XDG_STATE_HOME", absolute(c.state).c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
        // Looking needs no state folder: where none can be, no journal is.
        EXPECT_EQ(Examine(path).What, TLeftover::None);
        try {
            Rebuild(path, SmallRange::Plan);
            EXPECT_EQ(c.error, nullptr) << "the run went on";
        } catch (const ERomError& error) {
            ASSERT_NE(c.error, nullptr) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
        }
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        EXPECT_EQ(ReadFile(path), c.error == nullptr ? small.Rebuilt() : small.bytes);
        // Exactly the state folder and the folders on its way were made.
        std::vector<std::string> made;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(base))
            made.push_back(entry.path().lexically_relative(base).string());
        std::sort(made.begin(), made.end());
        std::vector<std::string> expected;
        if (c.folder != nullptr)
            for (fs::path p = c.folder; !p.empty(); p = p.parent_path())
                expected.push_back(p.string());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(made, expected);
        EXPECT_FALSE(fs::exists("relative"));
        EmptyHome();
    }
}

// A state folder that the system cannot open stops the run before anything
// is written, and the message names the folder and the system's reason.
TEST_F(JournalTest, AStateFolderThatCannotBeOpenedIsNamed)
{
    const SmallRange small;
    WriteFile(path, small.bytes);
    const std::string state = ::getenv("XDG_STATE_HOME");
    const std::string file = dir.File("not-a-folder");
    WriteFile(file, Bytes{1});
    ::setenv("XDG_STATE_HOME", file.c_str(), 1);
    try {
        Rebuild(path, SmallRange::Plan);
        ADD_FAILURE() << "the run went on";
    } catch (const ERomError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "impossibile aprire la cartella \"" + file + "\": una parte del percorso non è una cartella");
    }
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    EXPECT_EQ(ReadFile(path), small.bytes);
}

// (On Windows nobody can write the file while a run holds it: see
// AFileHeldByAnotherOpenerIsRefused.)
// Another program writes the file between the plan and the write.
TEST_F(JournalTest, AFileChangedSinceThePlanIsNotWritten)
{
    const GameImage game = GameImage::WithTerminators(100, 9);
    struct Case {
        const char* name;
        std::int64_t offset; // -1: the file grows instead
    };
    const Case cases[] = {
        {"a byte of the text", kDialogueFirst + 10},
        {"the last byte of the text", kDialogueLast},
        {"a word of the pointer area", kPointerAreaFirst + 8},
        {"the file's length", -1},
    };
    for (const Case& c : cases) {
        WriteFile(path, game.bytes);
        TRomFile rom;
        rom.Open(path);
        const TRebuildPlan plan = PlanDialogue(rom);
        Bytes changed = game.bytes;
        if (c.offset < 0)
            changed.push_back(0);
        else
            changed[static_cast<std::size_t>(c.offset)] ^= 0x20;
        WriteFile(path, changed);
        try {
            CommitPlan(rom, plan);
            ADD_FAILURE() << c.name << ": written";
        } catch (const ERomError& error) {
            EXPECT_EQ(std::string(error.what()), kFileChanged) << c.name;
        }
        rom.Close();
        EXPECT_EQ(ReadFile(path), changed) << c.name;
        EXPECT_TRUE(StateFiles().empty()) << c.name;
    }

    // The range rebuild: its block and its region.
    for (const std::size_t offset : {std::size_t{0x20}, std::size_t{0x808}}) {
        const SmallRange small;
        WriteFile(path, small.bytes);
        TRomFile rom;
        rom.Open(path);
        const TRebuildPlan plan = SmallRange::Plan(rom);
        Bytes changed = small.bytes;
        changed[offset] = 0x42;
        WriteFile(path, changed);
        EXPECT_THROW(CommitPlan(rom, plan), ERomError) << offset;
        rom.Close();
        EXPECT_EQ(ReadFile(path), changed) << offset;
    }
}

// A program without locks that writes the file while the journal is being
// put on disk: the check comes after the journal, so it is caught.
TEST_F(JournalTest, AnEditWhileTheJournalIsWrittenIsCaught)
{
    const SmallRange small;
    for (const TStep step : {TStep::JournalWrite, TStep::JournalFlush, TStep::FolderFlush}) {
        WriteFile(path, small.bytes);
        fs::create_directories(StateFolder());
        Bytes edited = small.bytes;
        edited[0x40] = 'Z';
        const auto edit = [&] {
            const int fd = ::open(path.c_str(), O_WRONLY);
            (void)!::pwrite(fd, "Z", 1, 0x40);
            ::close(fd);
        };
        {
            const StepWatch watch({step}, 1, 1, 0, edit);
            try {
                Rebuild(path, SmallRange::Plan);
                ADD_FAILURE() << "written over an edit";
            } catch (const ERomError& error) {
                EXPECT_EQ(std::string(error.what()), kFileChanged);
            }
        }
        EXPECT_EQ(ReadFile(path), edited);
        EXPECT_TRUE(StateFiles().empty());
    }
}
#endif

#ifdef _WIN32
// A name at the journal's place that no run of Korvath made is never written,
// emptied, deleted or followed: here a second name (hard link) of a file of
// the user's.
TEST_F(JournalTest, AHardLinkWhereTheJournalGoesIsLeftAlone)
{
    const SmallRange small;
    WriteFile(path, small.bytes);
    const std::string shared = dir.File("shared.txt");
    WriteFile(shared, Bytes{'d', 'a', 't', 'a'});
    fs::create_directories(StateFolder());
    ASSERT_TRUE(CreateHardLinkW(os::Utf8ToWide(JournalOf(path)).c_str(), os::Utf8ToWide(shared).c_str(), nullptr));
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            Rebuild(path, SmallRange::Plan);
            ADD_FAILURE() << "the run went on";
        } catch (const ERomError& error) {
            EXPECT_NE(std::string(error.what()).find("più di un nome"), std::string::npos) << error.what();
        }
        EXPECT_EQ(ReadFile(path), small.bytes);
        EXPECT_EQ(ReadFile(shared), (Bytes{'d', 'a', 't', 'a'}));
        EXPECT_TRUE(fs::exists(NativePath(JournalOf(path))));
    }
}
#endif

// The range rebuild reads its block in windows, yet sees the words it writes
// ahead of the scan in later windows, as the byte-by-byte model does.
TEST_F(JournalTest, RangeScanAcrossWindowsAgreesWithTheLiteralModel)
{
    std::mt19937 random(99);
    const auto window = static_cast<std::int32_t>(kScanWindow);
    struct Case {
        std::int32_t first, last, pointers;
    };
    const Case cases[] = {
        {0, 3 * window, window / 2},              // words land in the next windows
        {0, 3 * window, window - 2},              // a word straddles a window edge
        {window - 1, 2 * window + 5, window + 3}, // the block itself starts at an edge
        {0, 2 * window, 2 * window + 16},         // words behind the block
    };
    for (const Case& c : cases) {
        Bytes image(static_cast<std::size_t>(4 * window));
        for (auto& b : image)
            b = random() % 64 == 0 ? 0 : static_cast<std::uint8_t>(1 + random() % 255);
        WriteFile(path, image);
        const std::optional<Bytes> expected = LiteralRange(image, c.first, c.last, c.pointers);
        ASSERT_TRUE(expected.has_value());
        Rebuild(path, [&c](TRomFile& rom) {
            return PlanRange(rom, c.first, c.last, c.pointers, TDetail::Words, TGuard::Force);
        });
        EXPECT_TRUE(ReadFile(path) == *expected) << c.first << " " << c.last << " " << c.pointers;
    }
}

// Pointer words are 32-bit signed locations: none may lie at 0x80000000 or past.
// Every way a run or a read ends is one verdict, with what the front ends
// need of it: what the planner threw becomes its kind and data, a cut run
// is undone by a run that writes and left waiting by a check or a read.
TEST_F(JournalTest, RunsAndReadsEndInOneVerdict)
{
    const Bytes image = SmallRangeImage();
    WriteFile(path, image);
    TRunObserver quiet;
    const TPlanner range = [](TRomFile& file) { return TChange{{PlanRange(file, 0, 0x7FF, 0x800, TDetail::Summary)}}; };

    TTableVerdict guard;
    guard.Kind = TTableKind::NotPointers;
    const struct {
        const char* name;
        std::function<void()> fail;
        TVerdictKind kind;
        std::string reason;
    } thrown[] = {
        {"a failure", [] { throw ERomError("r"); }, TVerdictKind::Failed, "r"},
        {"the wrong image", [] { throw EWrongImage("r", "h"); }, TVerdictKind::WrongImage, "r"},
        {"the table guard", [&guard] { throw ETableRefused(guard); }, TVerdictKind::Refused,
         ETableRefused(guard).what()},
        {"the build's checks",
         [] {
             throw ERefused("a; b", {"a", "b"}, false);
         },
         TVerdictKind::Refused, "a; b"},
        {"no exception", [] { throw 1; }, TVerdictKind::Failed, ""},
    };
    for (const auto& c : thrown) {
        const TVerdict verdict = RunOnRom(
            path, TRunMode::Write,
            [&c](TRomFile&) -> TChange {
                c.fail();
                return {};
            },
            quiet);
        EXPECT_EQ(verdict.Kind, c.kind) << c.name;
        EXPECT_EQ(verdict.Reason, c.reason) << c.name;
        EXPECT_FALSE(verdict.Written || verdict.Succeeded()) << c.name;
        EXPECT_EQ(verdict.Hint, c.kind == TVerdictKind::WrongImage ? "h" : "") << c.name;
        EXPECT_EQ(verdict.Guard.has_value(), std::string(c.name) == "the table guard") << c.name;
        EXPECT_EQ(verdict.Forcible, verdict.Guard.has_value()) << c.name;
        EXPECT_EQ(verdict.Problems.size(), std::string(c.name) == "the build's checks" ? 2u : 0u) << c.name;
    }
    EXPECT_EQ(ReadFile(path), image);

    // A check plans; the run writes; the next has nothing to do.
    TVerdict verdict = RunOnRom(path, TRunMode::Check, range, quiet);
    EXPECT_EQ(verdict.Kind, TVerdictKind::Done);
    EXPECT_FALSE(verdict.Written);
    EXPECT_EQ(verdict.Change.Plans.size(), 1u);
    EXPECT_EQ(ReadFile(path), image);
    verdict = RunOnRom(path, TRunMode::Write, range, quiet);
    EXPECT_EQ(verdict.Kind, TVerdictKind::Done);
    EXPECT_TRUE(verdict.Written && verdict.Committed());
    const Bytes rebuilt = ReadFile(path);
    EXPECT_EQ(rebuilt, *LiteralRange(image, 0, 0x7FF, 0x800));
    verdict = RunOnRom(path, TRunMode::Write, range, quiet);
    EXPECT_EQ(verdict.Kind, TVerdictKind::NothingToDo);
    EXPECT_FALSE(verdict.Written || verdict.Committed());

    // The read-only road reads a whole file, and says why it could not.
    int reads = 0;
    EXPECT_EQ(ReadRom(
                  path, [&reads](TRomFile&) { ++reads; }, quiet)
                  .Kind,
              TVerdictKind::Done);
    verdict = ReadRom(
        path, [](TRomFile&) { throw ERomError("r"); }, quiet);
    EXPECT_EQ(verdict.Kind, TVerdictKind::Failed);
    EXPECT_EQ(verdict.Reason, "r");
    verdict = ReadRom(
        dir.File("missing.gba"), [&reads](TRomFile&) { ++reads; }, quiet);
    EXPECT_EQ(verdict.Kind, TVerdictKind::Failed);
    EXPECT_NE(verdict.Reason.find("missing.gba"), std::string::npos) << verdict.Reason;
    EXPECT_EQ(reads, 1);

    // A cut run: a check and a read leave it waiting, and read nothing; a run
    // that writes puts its old bytes back first, even when it then fails.
    WriteFile(path, image);
    CutRun(
        path, [](TRomFile& file) { return PlanRange(file, 0, 0x7FF, 0x800, TDetail::Summary); },
        [](std::size_t word) { return word < 10; });
    const Bytes torn = ReadFile(path);
    EXPECT_EQ(RunOnRom(path, TRunMode::Check, range, quiet).Kind, TVerdictKind::CutRunWaits);
    EXPECT_EQ(ReadRom(
                  path, [&reads](TRomFile&) { ++reads; }, quiet)
                  .Kind,
              TVerdictKind::CutRunWaits);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(ReadFile(path), torn);
    verdict = RunOnRom(
        path, TRunMode::Write, [](TRomFile&) -> TChange { throw ERomError("r"); }, quiet);
    EXPECT_EQ(verdict.Kind, TVerdictKind::Failed);
    EXPECT_TRUE(verdict.Recovered && verdict.Written);
    EXPECT_EQ(ReadFile(path), image);
}

TEST_F(JournalTest, PointerWordsPastTheLast32BitOffsetAreRefused)
{
    WriteFile(path, {});
    fs::resize_file(path, 0x80000100);
    TRomFile rom;
    rom.Open(path);
    // Sixteen string ends; room for one word below 0x80000000.
    try {
        PlanRange(rom, 0x10, 0x1F, 0x7FFFFFFC);
        ADD_FAILURE() << "not refused";
    } catch (const ERomError& error) {
        EXPECT_NE(std::string(error.what()).find("0x80000000"), std::string::npos) << error.what();
    }
    const TRebuildPlan one = PlanRange(rom, 0x10, 0x10, 0x7FFFFFFC, TDetail::Words);
    ASSERT_EQ(one.Words.size(), 1u);
    EXPECT_EQ(one.Words[0].Offset, 0x7FFFFFFC);
}

#ifndef _WIN32
TEST_F(JournalTest, TheRangeScanKeepsOnlyWhatItWrites)
{
    // A sparse file far past the cartridge space: refused without reading it all.
    WriteFile(path, {});
    fs::resize_file(path, std::uintmax_t{5} << 30);
    const long sparse = PeakMiBOf([&] {
        TRomFile rom;
        rom.Open(path, TRomFile::Access::ReadOnly);
        try {
            PlanRange(rom, 0x2000000, 0x7FFFFFFF, 0x100, TDetail::Summary);
        } catch (const ERomError&) {
            return; // refused, as it should be
        }
        throw std::runtime_error("not refused");
    });
    EXPECT_GE(sparse, 0);
    EXPECT_LT(sparse, 32) << "MiB for a refused block";

    // Four million string ends in a 16 MiB block: the 16 MiB of words to
    // write (with the slack of a growing vector) and the 16 MiB they replace.
    // The word-by-word list alone would add 64 MiB.
    {
        Bytes image(40u << 20, 0xFF);
        for (std::size_t i = 0; i < (16u << 20); i += 4)
            image[i] = 0;
        WriteFile(path, image);
    }
    const long dense = PeakMiBOf([&] {
        TRomFile rom;
        rom.Open(path, TRomFile::Access::ReadOnly);
        if (PlanRange(rom, 0, (16 << 20) - 1, 20 << 20, TDetail::Summary).WordCount != 4 << 20)
            throw std::runtime_error("not every string end");
    });
    EXPECT_GE(dense, 0);
    EXPECT_LT(dense, 100) << "MiB for 16 MiB of words";
}
#endif

} // namespace
