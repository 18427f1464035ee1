#include "JournalRecord.h"

#include "Exception.h"
#include "StateFolder.h"

#include <algorithm>
#include <cstring>

namespace korvath {

using namespace journal;

TJournal::TJournal(TRomFile& rom, const TRebuildPlan& plan) : TJournal(rom, std::span<const TRebuildPlan>(&plan, 1)) {}

TJournal::TJournal(TRomFile& rom, std::span<const TRebuildPlan> plans, std::int64_t newSize)
{
    const os::FileIdentity identity = rom.Identity();
    const std::int64_t romSize = plans.empty() ? rom.Size() : plans.front().FileSize;
    if (newSize < 0)
        newSize = romSize;
    // The plans that write, and one that changes the length.
    std::vector<const TRebuildPlan*> regions;
    for (const TRebuildPlan& plan : plans)
        if (!plan.After.empty() || newSize != plan.FileSize)
            regions.push_back(&plan);
    folder_ = OpenOrCreateStateFolder();
    name_ = JournalName(identity);
    // Another file's journal may have this file's name: the one left behind
    // by a file that stood at this path with these numbers (a file removed
    // and copied in again may get its number back). It stays for that file;
    // this run's journal takes "<name>.<n>.journal", which recovery finds too.
    // Anything else there (a link, another user's file) stops the run, as
    // it stops the recovery.
    const std::vector<std::string> names = folder_->Names();
    const std::string stem = name_.substr(0, name_.size() - std::strlen(kJournalSuffix));
    for (int n = 2; std::find(names.begin(), names.end(), name_) != names.end(); ++n) {
        if (const os::Handle other = folder_->OpenJournal(name_); other != os::kNoHandle)
            CloseQuietly(other);
        name_ = stem + "." + std::to_string(n) + kJournalSuffix;
    }
    path_ = folder_->PathOf(name_);

    // Its birth time proves the file at the next run; without one, the seal.
    const TEncoded encoded = Encode(identity, rom.ChangeTime(), romSize, newSize, regions);
    if (identity.Birth == 0) {
        rom_ = &rom;
        trailer_ = encoded.Trailer;
        sealAt_ = encoded.SealAt;
    }

    handle_ = folder_->CreateNew(name_);
    try {
        os::WriteParts(handle_, encoded.Parts, "impossibile scrivere il diario delle modifiche " + Quoted(path_));
        const std::string flush = "impossibile salvare sul disco il diario delle modifiche " + Quoted(path_);
        Step(TStep::JournalFlush, flush);
        os::Sync(handle_, flush);
        folder_->Sync();
    } catch (...) {
        // Nothing of the ROM has changed yet: leave nothing behind.
        try {
            folder_->Remove(name_, handle_);
        } catch (const ERomError&) {
        }
        Close();
        throw;
    }
}

TJournal::~TJournal()
{
    Close();
}

void TJournal::Close()
{
    if (handle_ != os::kNoHandle) {
        const os::Handle handle = handle_;
        handle_ = os::kNoHandle;
        CloseQuietly(handle);
    }
}

void TJournal::Seal() noexcept
{
    if (rom_ == nullptr || handle_ == os::kNoHandle)
        return;
    try {
        const std::int64_t changed = rom_->ChangeTime();
        if (changed == 0)
            return;
        const std::vector<std::uint8_t> seal = EncodeSeal(trailer_, changed);
        const std::string what = "impossibile scrivere il diario delle modifiche " + Quoted(path_);
        for (std::size_t done = 0; done < seal.size();) {
            const std::size_t n = os::WriteAt(handle_, sealAt_ + static_cast<std::int64_t>(done), seal.data() + done,
                                              seal.size() - done, what);
            if (n == 0)
                return;
            done += n;
        }
        os::Sync(handle_, what);
    } catch (const std::exception&) {
        // Unsealed, the journal is only left unproven if its removal fails.
    }
}

void TJournal::Remove()
{
    Seal();
    folder_->Remove(name_, handle_);
    Close();
    folder_->Sync();
}

} // namespace korvath
