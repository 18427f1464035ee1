#include "JournalRecord.h"

#include "Exception.h"
#include "StateFolder.h"

#include <cstring>
#include <ctime>

namespace korvath {

using namespace journal;

namespace {

// A journal opened for recovery, closed when it goes.
class TFound {
public:
    TFound(os::TStateFolder& folder, std::string name, os::Handle handle)
        : folder_(folder), name_(std::move(name)), handle_(handle)
    {
    }
    ~TFound()
    {
        if (handle_ != os::kNoHandle)
            CloseQuietly(handle_);
    }
    TFound(const TFound&) = delete;
    TFound& operator=(const TFound&) = delete;

    std::string Path() const { return folder_.PathOf(name_); }
    TRecord Read() const { return ReadRecord(handle_, Path()); }

    void Remove()
    {
        folder_.Remove(name_, handle_);
        folder_.Sync();
    }

    // Gives the journal a name that no run looks for first; returns its path.
    std::string SetAside()
    {
        char when[32] = "0";
        const std::time_t now = std::time(nullptr);
        if (const std::tm* local = std::localtime(&now))
            std::strftime(when, sizeof when, "%Y%m%d-%H%M%S", local);
        for (int attempt = 1;; ++attempt) {
            const std::string newName = SetAsideName(name_, when, attempt);
            if (folder_.Rename(name_, newName, handle_)) {
                folder_.Sync();
                return folder_.PathOf(newName);
            }
        }
    }

private:
    os::TStateFolder& folder_;
    std::string name_;
    os::Handle handle_;
};

// Puts the old bytes back (and the old length) and removes the journal.
void Restore(TRomFile& rom, TFound& found, const TRecord& record)
{
    try {
        for (const TRegion& region : record.regions)
            rom.WriteBytes(region.start, region.oldBytes.data(), region.oldBytes.size());
        if (rom.Size() != record.romSize)
            rom.SetSize(record.romSize);
        rom.Flush();
    } catch (const std::exception& error) {
        throw ERestoreFailed("impossibile rimettere i byte di prima di un ripuntamento interrotto (" +
                             std::string(error.what()) + "); il diario " + Quoted(found.Path()) +
                             " resta per il prossimo tentativo");
    }
    try {
        found.Remove();
    } catch (const ERomError& error) {
        // The bytes reached the file: say so. Putting them back again on the
        // next run changes nothing (it finds them all old).
        throw ERolledBack("i byte di prima di un ripuntamento interrotto sono stati rimessi al loro posto, ma " +
                          std::string(error.what()));
    }
}

// Deals with a journal of this file, found under its own name or under an
// earlier Korvath's, as TLeftover says. A whole journal whose file is not
// proven this one (see Proven) only puts back a file it proves part-written:
// anything else leaves it as it is, and false is returned, result untouched.
bool UseOwn(TRomFile& rom, TFound& found, const TRecord& record, bool write, TRecovery& result)
{
    switch (record.state) {
    case TRead::Short:
        // Cut while it was being written: the ROM had not been touched.
        if (write)
            found.Remove();
        result.What = TLeftover::Discarded;
        return true;
    case TRead::Damaged:
        result.What = TLeftover::Damaged;
        break;
    case TRead::OtherVersion:
        result.What = TLeftover::OtherVersion;
        break;
    case TRead::Complete: {
        const TProof proof = Prove(rom, record);
        if (proof != TProof::Torn && !Proven(record, rom.Identity(), rom.ChangeTime()))
            return false;
        switch (proof) {
        case TProof::Untouched:
        case TProof::Finished:
            if (write)
                found.Remove();
            result.What = proof == TProof::Untouched ? TLeftover::Untouched : TLeftover::Finished;
            return true;
        case TProof::Torn:
            if (write)
                Restore(rom, found, record);
            result.What = TLeftover::Restored;
            return true;
        case TProof::LengthChanged:
            result.JournalRomSize = record.romSize;
            result.RomSize = rom.Size();
            result.What = TLeftover::LengthChanged;
            break;
        case TProof::Garbled:
            result.What = TLeftover::Garbled;
            break;
        case TProof::Foreign:
            result.What = TLeftover::SetAside;
            break;
        }
        break;
    }
    }
    if (write)
        result.Journal = found.SetAside();
    return true;
}

TRecovery Recover(TRomFile& rom, bool write)
{
    TRecovery result;
    result.Examined = !write;
    const std::unique_ptr<os::TStateFolder> folder = OpenStateFolder();
    if (!folder)
        return result;
    const os::FileIdentity identity = rom.Identity();
    const std::string key = JournalName(identity);

    // The journal under this file's own name: used when its header names
    // this file too (a name shared by chance is not enough).
    bool inUse = false;
    if (const os::Handle handle = folder->OpenJournal(key, &inUse); handle != os::kNoHandle) {
        TFound found(*folder, key, handle);
        const TRecord record = found.Read();
        const std::string romPath = record.complete() ? RomPathOf(record) : std::string();
        const TKin kin = record.complete() ? KinOf(record, romPath, identity) : TKin::Own;
        if (kin == TKin::Own) {
            result.Journal = found.Path();
            if (UseOwn(rom, found, record, write, result))
                return result;
            result.Journal.clear();
            result.Others.push_back({TOtherJournal::TKind::Unproven, found.Path(), romPath});
        } else if (kin != TKin::None) {
            result.Others.push_back({KindOf(kin), found.Path(), romPath});
        }
    } else if (inUse) {
        throw ERomError("il diario delle modifiche " + Quoted(folder->PathOf(key)) +
                        " è in uso da un altro programma Korvath");
    }

    // Journals under other names that name this file's path or numbers: an
    // earlier Korvath's journal of this file (used as its own); this file's
    // path on a disk mounted again under another number, or a journal set
    // aside while another file stood at this path (used only to undo a
    // part-written region); anything else is another file's, left alone and
    // told.
    const std::string pathKey = PathKey(identity.Path);
    const std::string numbers = NumbersOf(identity);
    const std::string stem = key.substr(0, key.size() - std::strlen(kJournalSuffix));
    for (const std::string& name : folder->Names()) {
        if (name == key)
            continue;
        const std::optional<TName> parsed = ParseName(name);
        if (!parsed || (parsed->pathKey != pathKey && parsed->numbers != numbers))
            continue;
        os::Handle handle = os::kNoHandle;
        try {
            handle = folder->OpenJournal(name);
        } catch (const ERomError&) {
            continue; // not the user's own: not read
        }
        if (handle == os::kNoHandle)
            continue;
        TFound found(*folder, name, handle);
        const TRecord record = found.Read();
        if (!record.complete())
            continue;
        const std::string romPath = RomPathOf(record);
        const TKin kin = KinOf(record, romPath, identity);
        if (kin == TKin::None)
            continue;
        // This file's own journal under an earlier Korvath's name, or under
        // its own name with a number because another file's journal had it.
        const bool ownName = parsed->pathKey.empty() || name.rfind(stem + ".", 0) == 0;
        if (kin == TKin::Own && ownName && !parsed->setAside) {
            TRecovery own;
            own.Examined = result.Examined;
            own.Journal = found.Path();
            if (UseOwn(rom, found, record, write, own))
                return own;
            result.Others.push_back({TOtherJournal::TKind::Unproven, found.Path(), romPath});
            continue;
        }
        if ((kin == TKin::Own || kin == TKin::OtherDrive) && Prove(rom, record) == TProof::Torn) {
            result.Others.clear();
            result.Journal = found.Path();
            if (write)
                Restore(rom, found, record);
            result.What = TLeftover::Restored;
            return result;
        }
        if (!parsed->setAside)
            result.Others.push_back(
                {kin == TKin::Own ? TOtherJournal::TKind::OtherDrive : KindOf(kin), found.Path(), romPath});
    }
    return result;
}
} // namespace

TRecovery RecoverInterruptedRun(TRomFile& rom)
{
    return Recover(rom, true);
}

TRecovery ExamineInterruptedRun(TRomFile& rom)
{
    return Recover(rom, false);
}

} // namespace korvath
