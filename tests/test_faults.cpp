// A failing disk: each file and folder primitive fails in turn, once or from
// then on, during a rebuild and during the recovery of a cut run. Nothing
// crashes, the file is the old image or the new one (or, when putting the
// old bytes back failed too, the journal stays and the next run puts them
// back), and what the run says is what happened.
#include "CutRun.h"
#include "Exception.h"
#include "FileSystem.h"
#include "GameImage.h"
#include "Journal.h"
#include "PrivateHome.h"
#include "Rebuild.h"
#include "StepWatch.h"
#include "SystemError.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <functional>

using namespace korvath;
using namespace korvath::test;
namespace fs = std::filesystem;

namespace {

enum class Call {
    Open,
    Size,
    Read,
    Write,
    SetSize,
    Flush,
    Close,
    WriteParts,
    MakeFolder,
    FlushFolder,
    List,
    Create,
    OpenInFolder,
    Remove,
    Rename,
    Count
};
constexpr const char* kCallNames[] = {"open",  "size",   "read",           "write",       "set size",
                                      "flush", "close",  "journal write",  "make folder", "flush folder",
                                      "list",  "create", "open in folder", "remove",      "rename"};
static_assert(std::size(kCallNames) == static_cast<std::size_t>(Call::Count));

// Counts the calls of each primitive and fails one of them: the nth of its
// kind, alone or with every later one, with a disk's I/O error. A failed
// close still closes, as the system's does.
class FailingDisk : public os::TFileSystemLayer {
public:
    FailingDisk(Call call = Call::Count, int nth = 0, bool onwards = false) : call_(call), nth_(nth), onwards_(onwards)
    {
    }
    int Seen(Call call) const { return seen_[static_cast<std::size_t>(call)]; }
    bool Failed() const { return failed_; }

    os::Handle OpenExisting(const std::string& fileName, os::Access access, os::FileIdentity& identity) override
    {
        Take(Call::Open);
        return Below().OpenExisting(fileName, access, identity);
    }
    std::int64_t SizeOf(os::Handle handle) override
    {
        Take(Call::Size);
        return Below().SizeOf(handle);
    }
    void CloseHandle(os::Handle handle) override
    {
        Below().CloseHandle(handle);
        Take(Call::Close);
    }
    std::size_t ReadAt(os::Handle handle, std::int64_t offset, void* buffer, std::size_t count) override
    {
        Take(Call::Read);
        return Below().ReadAt(handle, offset, buffer, count);
    }
    std::size_t WriteAt(os::Handle handle, std::int64_t offset, const void* buffer, std::size_t count) override
    {
        Take(Call::Write);
        return Below().WriteAt(handle, offset, buffer, count);
    }
    void SetSize(os::Handle handle, std::int64_t size) override
    {
        Take(Call::SetSize);
        Below().SetSize(handle, size);
    }
    void Sync(os::Handle handle) override
    {
        Take(Call::Flush);
        Below().Sync(handle);
    }
    void WriteParts(os::Handle handle, std::span<const std::span<const std::uint8_t>> parts) override
    {
        Take(Call::WriteParts);
        Below().WriteParts(handle, parts);
    }
    bool MakeFolder(os::Handle parent, const std::string& parentPath, const std::string& name) override
    {
        Take(Call::MakeFolder);
        return Below().MakeFolder(parent, parentPath, name);
    }
    void SyncFolder(os::Handle folder, const std::string& path) override
    {
        Take(Call::FlushFolder);
        Below().SyncFolder(folder, path);
    }
    std::vector<std::string> ListFolder(os::Handle folder, const std::string& path) override
    {
        Take(Call::List);
        return Below().ListFolder(folder, path);
    }
    os::Handle CreateInFolder(os::Handle folder, const std::string& path, const std::string& name) override
    {
        Take(Call::Create);
        return Below().CreateInFolder(folder, path, name);
    }
    os::TFolderEntry OpenInFolder(os::Handle folder, const std::string& path, const std::string& name) override
    {
        Take(Call::OpenInFolder);
        return Below().OpenInFolder(folder, path, name);
    }
    void RemoveInFolder(os::Handle folder, const std::string& path, const std::string& name, os::Handle file) override
    {
        Take(Call::Remove);
        Below().RemoveInFolder(folder, path, name, file);
    }
    bool RenameInFolder(os::Handle folder, const std::string& path, const std::string& name, const std::string& newName,
                        os::Handle file) override
    {
        Take(Call::Rename);
        return Below().RenameInFolder(folder, path, name, newName, file);
    }

private:
    // The layer reports a code; the words are added above it.
    void Take(Call call)
    {
        const int n = ++seen_[static_cast<std::size_t>(call)];
        if (call != call_ || n < nth_ || (n > nth_ && !onwards_))
            return;
        failed_ = true;
        throw os::ESystemError(kIoError);
    }

    Call call_;
    int nth_;
    bool onwards_;
    bool failed_ = false;
    std::array<int, static_cast<std::size_t>(Call::Count)> seen_{};
};

struct Scenario {
    const char* name;
    Bytes image;
    std::function<TRebuildPlan(TRomFile&)> plan;
    std::function<void(const std::string& rom)> prepare; // what an earlier run left
};

// A run as the front ends make it: open, deal with a cut run, plan, commit, close.
TRecovery RunOn(const std::string& path, const Scenario& run)
{
    TRomFile rom;
    rom.Open(path);
    const TRecovery recovery = RecoverInterruptedRun(rom);
    CommitPlan(rom, run.plan(rom));
    rom.Close();
    return recovery;
}

// A string end every 16 bytes of 0x0-0x7FF; the table of 128 words goes
// into free space at 0x801.
Bytes RangeImage()
{
    Bytes bytes(0x1000, 0x41);
    for (std::size_t i = 0; i < 0x800; i += 16)
        bytes[i] = 0;
    std::fill(bytes.begin() + 0x800, bytes.end(), 0xFF);
    return bytes;
}

TRebuildPlan PlanSmallRange(TRomFile& rom)
{
    return PlanRange(rom, 0, 0x7FF, 0x801, TDetail::Summary);
}

std::vector<std::string> StateFiles()
{
    std::vector<std::string> names;
    if (fs::is_directory(StateFolder()))
        for (const auto& item : fs::directory_iterator(StateFolder()))
            names.push_back(item.path().filename().string());
    return names;
}

void EmptyHome()
{
    for (const auto& item : fs::directory_iterator(PrivateHome()))
        fs::remove_all(item.path());
}

} // namespace

TEST(FailingDisk, EachPrimitiveFailingInTurnLeavesTheTruth)
{
    const TempDir dir;
    const std::string path = dir.File("rom.gba");
    const Scenario runs[] = {
        {"dialogue",
         GameImage::WithTerminators(2602, 5).bytes,
         [](TRomFile& rom) { return PlanDialogue(rom, false, {}, TDetail::Summary); },
         {}},
        {"range", RangeImage(), PlanSmallRange, {}},
        // The state folder there already: its list is read.
        {"range, its state folder made before", RangeImage(), PlanSmallRange,
         [](const std::string&) {
             fs::create_directories(StateFolder());
             fs::permissions(StateFolder(), fs::perms::owner_all, fs::perm_options::replace);
         }},
        {"recovery of a cut range", RangeImage(), PlanSmallRange,
         [](const std::string& rom) { CutRun(rom, PlanSmallRange, [](std::size_t word) { return word < 64; }); }},
    };
    const std::string reason = os::SystemReason(kIoError);
    int injected = 0;
    for (const Scenario& run : runs) {
        // The new image, and how many calls of each kind a whole run makes.
        EmptyHome();
        WriteFile(path, run.image);
        RunOn(path, run);
        const Bytes rebuilt = ReadFile(path);
        ASSERT_NE(rebuilt, run.image) << run.name;
        EmptyHome();
        WriteFile(path, run.image);
        if (run.prepare)
            run.prepare(path);
        std::array<int, static_cast<std::size_t>(Call::Count)> calls{};
        {
            const FailingDisk counting;
            RunOn(path, run);
            for (std::size_t c = 0; c < calls.size(); ++c)
                calls[c] = counting.Seen(static_cast<Call>(c));
        }
        ASSERT_EQ(ReadFile(path), rebuilt) << run.name;

        for (std::size_t c = 0; c < calls.size(); ++c) {
            for (int nth = 1; nth <= calls[c]; ++nth) {
                for (const bool onwards : {false, true}) {
                    const std::string where = std::string(run.name) + ": " + kCallNames[c] + " " + std::to_string(nth) +
                                              (onwards ? " and later" : "") + " failing";
                    EmptyHome();
                    WriteFile(path, run.image);
                    if (run.prepare)
                        run.prepare(path);
                    const Bytes before = ReadFile(path);
                    std::string said;
                    bool rolledBack = false;
                    bool restoreFailed = false;
                    {
                        const FailingDisk failing(static_cast<Call>(c), nth, onwards);
                        try {
                            RunOn(path, run);
                        } catch (const ERolledBack& error) {
                            rolledBack = true;
                            said = error.what();
                        } catch (const ERestoreFailed& error) {
                            restoreFailed = true;
                            said = error.what();
                        } catch (const ERomError& error) {
                            said = error.what();
                        }
                        ASSERT_TRUE(failing.Failed()) << where;
                    }
                    ++injected;
                    const Bytes after = ReadFile(path);
                    if (said.empty()) {
                        // A failure the run could pass over: its work is done.
                        EXPECT_EQ(after, rebuilt) << where;
                    } else {
                        EXPECT_NE(said.find(reason), std::string::npos) << where << ": " << said;
                        if (rolledBack)
                            EXPECT_EQ(after, run.image) << where << ": " << said;
                        else if (restoreFailed)
                            EXPECT_FALSE(StateFiles().empty()) << where << ": the journal is gone: " << said;
                        else
                            EXPECT_TRUE(after == before || after == run.image || after == rebuilt)
                                << where << ": " << said;
                    }

                    // The next run, on a working disk, finishes the work and
                    // says truly what it found.
                    const TRecovery next = RunOn(path, run);
                    const bool old = after == run.image;
                    const bool done = after == rebuilt;
                    if (!old && !done)
                        EXPECT_EQ(next.What, TLeftover::Restored) << where;
                    else if (next.What == TLeftover::Restored)
                        ADD_FAILURE() << where << ": a whole image, but the next run says it put old bytes back";
                    EXPECT_NE(next.What, TLeftover::SetAside) << where;
                    EXPECT_NE(next.What, TLeftover::LengthChanged) << where;
                    EXPECT_EQ(ReadFile(path), rebuilt) << where;
                    // A journal left beside a whole file (all old or all new)
                    // is proven its own by the file's birth time, or by the
                    // change time the run sealed it with; a failure before
                    // the seal leaves it unproven, and kept.
                    if (KeepsBirth(path) || next.Others.empty())
                        EXPECT_TRUE(StateFiles().empty()) << where;
                    else
                        EXPECT_EQ(next.Others.front().Kind, TOtherJournal::TKind::Unproven) << where;
                }
            }
        }
    }
    RecordProperty("injected_failures", injected);
}

// A step is told before its call: a step that a layer fails never makes the
// call, and the layers below see the calls the steps name.
TEST(FailingDisk, AFailedStepNeverReachesTheFileSystem)
{
    const TempDir dir;
    const std::string path = dir.File("rom.gba");
    EmptyHome();
    WriteFile(path, RangeImage());
    const FailingDisk counting;
    {
        const StepWatch failing = StepWatch::FailFrom({TStep::RomFlush}, 1);
        TRomFile rom;
        rom.Open(path);
        EXPECT_THROW(CommitPlan(rom, PlanSmallRange(rom)), ERestoreFailed);
        rom.Close();
    }
    // The journal's flush alone: neither the ROM's nor the one after the
    // old bytes were put back.
    EXPECT_EQ(counting.Seen(Call::Flush), 1);
    EXPECT_EQ(counting.Seen(Call::Write), 2);
    EXPECT_EQ(counting.Seen(Call::WriteParts), 1);
    EXPECT_EQ(ReadFile(path), RangeImage());
    EXPECT_FALSE(StateFiles().empty());
    EmptyHome();
}

// Setting a file's size: longer with zeros, shorter.
TEST(FailingDisk, SetSizeMakesTheFileThatLong)
{
    const TempDir dir;
    const std::string path = dir.File("file.bin");
    WriteFile(path, Bytes(1000, 0x41));
    os::FileIdentity identity;
    const os::Handle handle = os::OpenExisting(path, os::Access::ReadWrite, identity);
    os::SetSize(handle, 1500, "size");
    EXPECT_EQ(os::SizeOf(handle), 1500);
    os::SetSize(handle, 10, "size");
    EXPECT_EQ(os::SizeOf(handle), 10);
    os::SetSize(handle, 20, "size");
    os::CloseHandle(handle);
    Bytes expected(20, 0);
    std::fill_n(expected.begin(), 10, 0x41);
    EXPECT_EQ(ReadFile(path), expected);
}

// A journal that does not fit its file is set aside by renaming it: when the
// renaming, or the folder's flush after it, fails, the run says so and the
// file is not touched; the journal stays, under one name or the other, and
// the next run on a working disk leaves the file alone too.
TEST(FailingDisk, ASetAsideThatFailsLeavesTheFileAlone)
{
    const TempDir dir;
    const std::string path = dir.File("rom.gba");
    const std::string reason = os::SystemReason(kIoError);
    struct Case {
        Call call;
        TLeftover next; // what the next run finds
    };
    const Case cases[] = {{Call::Rename, TLeftover::SetAside}, {Call::FlushFolder, TLeftover::None}};
    for (const Case& c : cases) {
        const std::string name = kCallNames[static_cast<std::size_t>(c.call)];
        EmptyHome();
        WriteFile(path, RangeImage());
        CutRun(path, PlanSmallRange, [](std::size_t word) { return word < 64; });
        // The block's text changed since the cut: the journal is not this file's.
        Bytes edited = ReadFile(path);
        edited[5] = 'B';
        Overwrite(path, edited);
        // Without a birth time nothing proves the journal this file's, and
        // no run sets it aside: there is no renaming to fail.
        if (!KeepsBirth(path)) {
            TRomFile rom;
            rom.Open(path);
            EXPECT_EQ(RecoverInterruptedRun(rom).What, TLeftover::None) << name;
            rom.Close();
            EXPECT_EQ(ReadFile(path), edited) << name;
            EXPECT_EQ(StateFiles().size(), 1u) << name;
            continue;
        }
        {
            const FailingDisk failing(c.call, 1);
            TRomFile rom;
            rom.Open(path);
            try {
                RecoverInterruptedRun(rom);
                ADD_FAILURE() << name << ": no error";
            } catch (const ERomError& error) {
                EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << name << ": " << error.what();
            }
            rom.Close();
            EXPECT_TRUE(failing.Failed()) << name;
        }
        EXPECT_EQ(ReadFile(path), edited) << name;
        EXPECT_EQ(StateFiles().size(), 1u) << name;
        TRomFile rom;
        rom.Open(path);
        EXPECT_EQ(RecoverInterruptedRun(rom).What, c.next) << name;
        rom.Close();
        EXPECT_EQ(ReadFile(path), edited) << name;
        EXPECT_EQ(StateFiles().size(), 1u) << name;
    }
    EmptyHome();
}

// The layer reports a bare code; the call above it says what it was doing,
// with which name, and the reason for the code, the layer's own codes
// included. A rename whose folder could not be put on disk names the folder.
TEST(FailingDisk, TheCallAboveTheLayerWordsItsCode)
{
    class Failing : public os::TFileSystemLayer {
    public:
        Failing(Call call, os::ESystemError error) : call_(call), error_(error) {}

        os::Handle OpenExisting(const std::string& fileName, os::Access access, os::FileIdentity& identity) override
        {
            Fail(Call::Open);
            return Below().OpenExisting(fileName, access, identity);
        }
        os::Handle CreateNewFile(const std::string& fileName) override
        {
            Fail(Call::Create);
            return Below().CreateNewFile(fileName);
        }
        void MoveOver(const std::string& tempName, const std::string& fileName) override
        {
            Fail(Call::Rename);
            Below().MoveOver(tempName, fileName);
        }

    private:
        void Fail(Call call)
        {
            if (call == call_)
                throw error_;
        }
        Call call_;
        os::ESystemError error_;
    };

    const TempDir dir;
    const std::string folder = Utf8(dir.Path());
    const std::string file = folder + "/file.bin";
    WriteFile(file, Bytes(16, 0x41));
    const std::string reason = os::SystemReason(kIoError);
    const auto open = [&] {
        os::FileIdentity identity;
        os::CloseHandle(os::OpenExisting(file, os::Access::ReadWrite, identity));
    };
    const auto replace = [&] {
        std::string tempName;
        os::CloseHandle(os::CreateBeside(file, tempName));
        try {
            os::MoveOver(tempName, file);
        } catch (const ERomError&) {
            os::RemoveQuietly(tempName);
            throw;
        }
    };
    struct Case {
        Call call;
        os::ESystemError error;
        std::function<void()> action;
        std::string message; // the whole message, or its start when it names a temporary file
        bool whole;
    };
    const Case cases[] = {
        {Call::Open, os::ESystemError(kIoError), open, "impossibile aprire \"" + file + "\": " + reason, true},
        {Call::Open, os::ESystemError(os::kIsFolder), open,
         "impossibile aprire \"" + file + "\": è una cartella, non un file", true},
        {Call::Open, os::ESystemError(os::kNotRegularFile), open,
         "impossibile aprire \"" + file + "\": non è un file normale", true},
        {Call::Open, os::ESystemError(os::kReadOnlyFile), open,
         "impossibile aprire \"" + file + "\": il file è di sola lettura", true},
        {Call::Open, os::ESystemError(os::kInvalidName), open,
         "impossibile aprire \"" + file + "\": il nome del file non è valido", true},
        {Call::Create, os::ESystemError(kIoError), replace, "impossibile creare \"" + file + ".", false},
        {Call::Rename, os::ESystemError(kIoError), replace,
         "impossibile dare al file il nome \"" + file + "\": " + reason, true},
        {Call::Rename, os::ESystemError(kIoError, true), replace,
         "impossibile salvare sul disco la cartella \"" + folder + "\": " + reason, true},
    };
    for (const Case& c : cases) {
        const Failing failing(c.call, c.error);
        try {
            c.action();
            ADD_FAILURE() << c.message << ": no error";
        } catch (const ERomError& error) {
            const std::string said = error.what();
            if (c.whole)
                EXPECT_EQ(said, c.message);
            else
                EXPECT_TRUE(said.starts_with(c.message) && said.ends_with(".tmp\": " + reason)) << said;
        }
    }
    EXPECT_EQ(ReadFile(file), Bytes(16, 0x41));
}
