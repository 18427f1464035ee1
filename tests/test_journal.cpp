// The rollback journal, the checks made just before writing, the locks and
// the refusals of the file layer.
#include "Exception.h"
#include "GameImage.h"
#include "Journal.h"
#include "LiteralRange.h"
#include "PrivateHome.h"
#include "Rebuild.h"
#include "RomFile.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#ifndef _WIN32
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

#ifndef _WIN32
// (Windows has no fork: the tests that stop a run part-way are POSIX only.)
// Counts the steps (writes and flushes) of a run; stops the process at the
// chosen one, before it happens.
int stepsTaken = 0;
int stopAtStep = 0;
void CountStep()
{
    if (++stepsTaken == stopAtStep)
        ::_exit(0);
}

// Runs the operation in a child process stopped at the given step (0: let it
// finish). Returns the number of steps the child took when it finished.
int RunStoppedAt(int step, const std::function<void()>& operation)
{
    const pid_t child = ::fork();
    if (child == 0) {
        stepsTaken = 0;
        stopAtStep = step;
        SetStepHook(CountStep);
        try {
            operation();
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(stepsTaken > 100 ? 100 : 10 + stepsTaken);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status) >= 10 ? WEXITSTATUS(status) - 10 : 0;
}
#endif

// A run as the front ends make it: open, undo an interrupted run, plan, commit.
void Rebuild(const std::string& path, const std::function<TRebuildPlan(TRomFile&)>& plan)
{
    TRomFile rom;
    rom.Open(path);
    RecoverInterruptedRun(rom);
    CommitPlan(rom, plan(rom));
    rom.Close();
}

TLeftover Recover(const std::string& path)
{
    TRomFile rom;
    rom.Open(path);
    const TLeftover leftover = RecoverInterruptedRun(rom);
    rom.Close();
    return leftover;
}

bool HomeIsEmpty()
{
    return fs::is_empty(PrivateHome());
}

void EmptyHome()
{
    for (const fs::directory_entry& entry : fs::directory_iterator(PrivateHome()))
        fs::remove_all(entry.path());
}

std::string JournalOf(const std::string& path)
{
    TRomFile rom;
    rom.Open(path, TRomFile::Access::ReadOnly);
    return JournalPath(rom.Identity());
}

// A range image whose region is several write pieces long: every byte of the
// block is a string end.
struct LargeRange {
    static constexpr std::int32_t kFirst = 0x10;
    static constexpr std::int32_t kLast = 0x10 + 0xC0000 - 1; // 3 MiB of pointer words
    static constexpr std::int32_t kPointers = 0x100000;
    Bytes bytes = Bytes(0x500000, 0x41);
    LargeRange() { std::fill(bytes.begin() + kFirst, bytes.begin() + kLast + 1, 0); }
    static TRebuildPlan Plan(TRomFile& rom) { return PlanRange(rom, kFirst, kLast, kPointers, TDetail::Summary); }
};

class JournalTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.File("rom.gba");
    void TearDown() override
    {
        SetStepHook(nullptr);
        EmptyHome();
    }
};

#ifndef _WIN32
// Stopping a run at each of its steps and reopening always gives the old or
// the new image, and the reopening run leaves no journal behind.
TEST_F(JournalTest, ARunStoppedAtAnyStepIsUndoneByTheNextOne)
{
    const GameImage game = GameImage::WithTerminators(2602, 5);
    const LargeRange large;
    struct Case {
        const char* name;
        Bytes image;
        std::function<TRebuildPlan(TRomFile&)> plan;
    };
    const Case cases[] = {
        {"dialogue", game.bytes, [](TRomFile& rom) { return PlanDialogue(rom, false, {}, TDetail::Summary); }},
        {"range with a large region", large.bytes, LargeRange::Plan},
    };
    for (const Case& c : cases) {
        WriteFile(path, c.image);
        const int steps = RunStoppedAt(0, [&] { Rebuild(path, c.plan); });
        ASSERT_GT(steps, 6) << c.name;
        const Bytes rebuilt = ReadFile(path);
        ASSERT_NE(rebuilt, c.image) << c.name;
        ASSERT_TRUE(HomeIsEmpty()) << c.name;

        int mixed = 0;
        int restored = 0;
        for (int k = 1; k <= steps; ++k) {
            WriteFile(path, c.image);
            ASSERT_EQ(RunStoppedAt(k, [&] { Rebuild(path, c.plan); }), 0) << c.name << " step " << k;
            const Bytes stopped = ReadFile(path);
            mixed += stopped != c.image && stopped != rebuilt ? 1 : 0;
            // A journal stopped before its header cannot name the folders
            // its run created; they stay (empty), the journal does not.
            const std::string journal = JournalOf(path);
            const bool headerless = fs::exists(journal) && fs::file_size(journal) == 0;
            restored += Recover(path) == TLeftover::Restored ? 1 : 0;
            const Bytes after = ReadFile(path);
            EXPECT_TRUE(after == c.image || after == rebuilt) << c.name << ": a mix after stopping at step " << k;
            EXPECT_FALSE(fs::exists(StateFolder())) << c.name << " step " << k;
            if (!headerless) {
                EXPECT_TRUE(HomeIsEmpty()) << c.name << ": something left after stopping at step " << k;
            }
            EmptyHome();
        }
        // The stops reach the states that matter: runs the journal undid and,
        // where the region takes several writes, a torn region.
        EXPECT_GT(restored, 1) << c.name;
        if (c.image.size() == large.bytes.size()) {
            EXPECT_GT(mixed, 0) << c.name;
        }
    }
}
#endif

// A small range run: one write for the region, so its steps are the
// journal's header, old bytes, checksum, flush and folder flush (1-5), the
// ROM's write and flush (6-7), the journal's removal and folder flush (8-9).
struct SmallRange {
    Bytes bytes = Bytes(0x1000, 0x41);
    SmallRange()
    {
        for (std::size_t i = 0; i < 0x800; i += 16)
            bytes[i] = 0;
    }
    static TRebuildPlan Plan(TRomFile& rom) { return PlanRange(rom, 0, 0x7FF, 0x800, TDetail::Summary); }
};

#ifndef _WIN32
TEST_F(JournalTest, TheStepsOfARun)
{
    const SmallRange small;
    WriteFile(path, small.bytes);
    EXPECT_EQ(RunStoppedAt(0, [&] { Rebuild(path, SmallRange::Plan); }), 9);
    const Bytes rebuilt = ReadFile(path);
    for (const int k : {6, 7, 8}) {
        WriteFile(path, small.bytes);
        RunStoppedAt(k, [&] { Rebuild(path, SmallRange::Plan); });
        EXPECT_EQ(ReadFile(path), k == 6 ? small.bytes : rebuilt) << k;
        EXPECT_TRUE(fs::exists(JournalOf(path))) << k;
        EXPECT_EQ(Recover(path), TLeftover::Restored) << k;
        EXPECT_EQ(ReadFile(path), small.bytes) << k;
    }
}
#endif

#ifndef _WIN32
TEST_F(JournalTest, ABrokenJournalIsDiscardedAndTheRomLeftAsItIs)
{
    const SmallRange small;
    using Damage = std::function<void(const std::string& journal)>;
    const auto cut = [](std::int64_t keep) -> Damage {
        return [keep](const std::string& journal) {
            const auto size = static_cast<std::int64_t>(fs::file_size(journal));
            fs::resize_file(journal, static_cast<std::uintmax_t>(keep < 0 ? size + keep : keep));
        };
    };
    const auto flip = [](std::int64_t at) -> Damage {
        return [at](const std::string& journal) {
            Bytes bytes = ReadFile(journal);
            bytes[static_cast<std::size_t>(at < 0 ? static_cast<std::int64_t>(bytes.size()) + at : at)] ^= 0x01;
            WriteFile(journal, bytes);
        };
    };
    struct Case {
        const char* name;
        Damage damage;
        TLeftover expected;
        // Whether the header still names the folders the run created, so that
        // they can go too.
        bool headerReadable;
    };
    const Case cases[] = {
        {"untouched", [](const std::string&) {}, TLeftover::Restored, true},
        {"empty", cut(0), TLeftover::Discarded, false},
        {"cut inside the header", cut(20), TLeftover::Discarded, false},
        {"cut inside the old bytes", cut(-200), TLeftover::Discarded, true},
        {"without its checksum", cut(-4), TLeftover::Discarded, true},
        {"one byte longer", [](const std::string& j) { fs::resize_file(j, fs::file_size(j) + 1); },
         TLeftover::Discarded, true},
        {"another magic", flip(0), TLeftover::Discarded, false},
        {"another version", flip(8), TLeftover::Discarded, false},
        {"another inode", flip(24), TLeftover::Discarded, true},
        {"another ROM size", flip(32), TLeftover::Discarded, true},
        {"another region offset", flip(40), TLeftover::Discarded, true},
        {"another region length", flip(48), TLeftover::Discarded, true},
        {"a changed old byte", flip(-10), TLeftover::Discarded, true},
        {"a changed checksum", flip(-1), TLeftover::Discarded, true},
    };
    for (const Case& c : cases) {
        WriteFile(path, small.bytes);
        // Stopped after the ROM's write: the journal is complete, the ROM new.
        RunStoppedAt(7, [&] { Rebuild(path, SmallRange::Plan); });
        const Bytes stopped = ReadFile(path);
        ASSERT_NE(stopped, small.bytes);
        const std::string journal = JournalOf(path);
        c.damage(journal);
        EXPECT_EQ(Recover(path), c.expected) << c.name;
        EXPECT_EQ(ReadFile(path), c.expected == TLeftover::Restored ? small.bytes : stopped) << c.name;
        EXPECT_FALSE(fs::exists(StateFolder())) << c.name;
        if (c.headerReadable) {
            EXPECT_TRUE(HomeIsEmpty()) << c.name;
        }
        EmptyHome();
    }
}
#endif

#ifndef _WIN32
TEST_F(JournalTest, ARomGrownSinceTheJournalIsNotTouched)
{
    const SmallRange small;
    WriteFile(path, small.bytes);
    RunStoppedAt(7, [&] { Rebuild(path, SmallRange::Plan); });
    Bytes grown = ReadFile(path);
    grown.push_back(0x41);
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out.put(0x41);
    }
    EXPECT_EQ(Recover(path), TLeftover::Discarded);
    EXPECT_EQ(ReadFile(path), grown);
}
#endif

#ifndef _WIN32
// The journal follows the file, not its name; the ROM's folder is never written.
TEST_F(JournalTest, ARomReachedThroughAnotherNameIsRecovered)
{
    const SmallRange small;
    const std::string symlink = dir.File("link.gba");
    const std::string hardlink = dir.File("hard.gba");
    fs::create_symlink(path, symlink);
    for (const std::string& other : {symlink, hardlink}) {
        WriteFile(path, small.bytes);
        if (other == hardlink && !fs::exists(hardlink))
            fs::create_hard_link(path, hardlink);
        RunStoppedAt(7, [&] { Rebuild(path, SmallRange::Plan); });
        ASSERT_NE(ReadFile(path), small.bytes);
        EXPECT_EQ(Recover(other), TLeftover::Restored) << other;
        EXPECT_EQ(ReadFile(path), small.bytes) << other;
        EXPECT_TRUE(HomeIsEmpty()) << other;
    }
}
#endif

TEST_F(JournalTest, NothingIsWrittenBesideTheRom)
{
    const SmallRange small;
    const fs::path folder = dir.Path() / "ro";
    fs::create_directory(folder);
    const std::string rom = (folder / "rom.gba").string();
    WriteFile(rom, small.bytes);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    Rebuild(rom, SmallRange::Plan);
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_NE(ReadFile(rom), small.bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_TRUE(HomeIsEmpty());
}

// An empty journal is what a removal leaves when the system cannot put the
// folder on disk (Windows empties and flushes the journal before deleting
// it): the next run discards it and leaves the ROM as it is.
TEST_F(JournalTest, AnEmptiedJournalIsDiscarded)
{
    const SmallRange small;
    WriteFile(path, small.bytes);
    fs::create_directories(StateFolder());
    WriteFile(JournalOf(path), {});
    EXPECT_EQ(Recover(path), TLeftover::Discarded);
    EXPECT_EQ(ReadFile(path), small.bytes);
    EXPECT_FALSE(fs::exists(JournalOf(path)));
}

TEST_F(JournalTest, FoldersThatAlreadyExistedStay)
{
    const SmallRange small;
    WriteFile(path, small.bytes);
    fs::create_directories(StateFolder());
    Rebuild(path, SmallRange::Plan);
    EXPECT_TRUE(fs::is_directory(StateFolder()));
    EXPECT_TRUE(fs::is_empty(StateFolder()));
    fs::remove_all(PrivateHome() / "state");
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
    fs::remove_all(PrivateHome() / "state");
}
#endif

#ifndef _WIN32
TEST_F(JournalTest, NoHomeMeansNoRunButStillAClearError)
{
    const SmallRange small;
    WriteFile(path, small.bytes);
    const std::string home = ::getenv("HOME");
    const std::string state = ::getenv("XDG_STATE_HOME");
    ::unsetenv("HOME");
    ::setenv("XDG_STATE_HOME", "relative/state", 1);
    try {
        Rebuild(path, SmallRange::Plan);
        ADD_FAILURE() << "no state folder, yet the run went on";
    } catch (const ERomError& error) {
        EXPECT_NE(std::string(error.what()).find("HOME"), std::string::npos) << error.what();
    }
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    EXPECT_EQ(ReadFile(path), small.bytes);
    EXPECT_FALSE(fs::exists("relative"));
}
#endif

#ifndef _WIN32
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
        EXPECT_TRUE(HomeIsEmpty()) << c.name;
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
        Rebuild(path, [&c](TRomFile& rom) { return PlanRange(rom, c.first, c.last, c.pointers); });
        EXPECT_TRUE(ReadFile(path) == *expected) << c.first << " " << c.last << " " << c.pointers;
    }
}

// Pointer words are 32-bit signed locations: none may lie at 0x80000000 or past.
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
// Peak memory of a plan, measured in a child process, in MiB.
long PeakMiBOf(const std::function<void()>& operation)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        struct rusage before {};
        ::getrusage(RUSAGE_SELF, &before);
        try {
            operation();
        } catch (...) {
        }
        struct rusage after {};
        ::getrusage(RUSAGE_SELF, &after);
        const long grown = (after.ru_maxrss - before.ru_maxrss) / 1024;
        (void)!::write(pipe[1], &grown, sizeof grown);
        ::_exit(0);
    }
    ::close(pipe[1]);
    long grown = -1;
    (void)!::read(pipe[0], &grown, sizeof grown);
    ::close(pipe[0]);
    ::waitpid(child, nullptr, 0);
    return grown;
}
#endif

#ifndef _WIN32
TEST_F(JournalTest, TheRangeScanKeepsOnlyWhatItWrites)
{
    // A sparse file far past the cartridge space: refused without reading it all.
    WriteFile(path, {});
    fs::resize_file(path, std::uintmax_t{5} << 30);
    const long sparse = PeakMiBOf([&] {
        TRomFile rom;
        rom.Open(path, TRomFile::Access::ReadOnly);
        PlanRange(rom, 0x2000000, 0x7FFFFFFF, 0x100, TDetail::Summary);
    });
    EXPECT_GE(sparse, 0);
    EXPECT_LT(sparse, 32) << "MiB for a refused block";

    // Four million string ends in a 16 MiB block: the 16 MiB of words to
    // write (with the slack of a growing vector) and the 16 MiB they replace.
    // The word-by-word list alone would add 64 MiB.
    fs::resize_file(path, 0);
    fs::resize_file(path, 40u << 20);
    const long dense = PeakMiBOf([&] {
        TRomFile rom;
        rom.Open(path, TRomFile::Access::ReadOnly);
        PlanRange(rom, 0, (16 << 20) - 1, 20 << 20, TDetail::Summary);
    });
    EXPECT_GE(dense, 0);
    EXPECT_LT(dense, 100) << "MiB for 16 MiB of words";
}
#endif

} // namespace
