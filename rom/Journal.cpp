#include "Journal.h"

#include "Exception.h"
#include "Messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

namespace korvath {

namespace {

// The layout, all numbers little-endian:
//   magic "KORVJNL1", u32 version, u32 header length (to the first old byte),
//   u64 device, u64 inode, u64 ROM size, u64 region offset, u64 region length,
//   u64 scan start, u64 scan length, 16 bytes: the fingerprint of the bytes
//   the run was planned from (the scanned bytes as they were before it),
//   u32 path length, the ROM's path (for messages),
//   the region's old bytes, the region's new bytes,
//   16 bytes: the fingerprint of everything before it.
// A journal whose length or fingerprint does not add up was cut short while
// it was being written, before the ROM was touched.
constexpr char kMagic[8] = {'K', 'O', 'R', 'V', 'J', 'N', 'L', '1'};
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kFixedHeader = 8 + 4 + 4 + 7 * 8 + 16 + 4;
constexpr std::size_t kTrailer = 16;
constexpr std::size_t kMaxPath = 64 * 1024;
// A disk writes whole sectors: a power cut can split a pointer word only where
// a sector ends.
constexpr std::int64_t kSector = 512;

constexpr const char* kJournalSuffix = ".journal";
constexpr const char* kSetAsideSuffix = ".accantonato";

void PutNumber(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t GetNumber(const std::uint8_t* at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

void PutFingerprint(std::vector<std::uint8_t>& out, const TFingerprint& fingerprint)
{
    PutNumber(out, fingerprint.Low, 8);
    PutNumber(out, fingerprint.High, 8);
}

TFingerprint GetFingerprint(const std::uint8_t* at)
{
    return {GetNumber(at, 8), GetNumber(at + 8, 8)};
}

std::string Quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

// Closes without letting a failed close hide the error being reported.
void CloseQuietly(os::Handle handle)
{
    try {
        os::CloseHandle(handle);
    } catch (const ERomError&) {
    }
}

// A journal read back whole.
struct TRecord {
    bool complete = false;
    std::uint32_t version = 0;
    std::uint64_t inode = 0;
    std::int64_t romSize = 0;
    std::int64_t regionStart = 0;
    std::int64_t scanStart = 0;
    std::int64_t scanLength = 0;
    TFingerprint scanned;
    std::vector<std::uint8_t> oldBytes;
    std::vector<std::uint8_t> newBytes;
};

bool ReadAll(os::Handle handle, std::int64_t offset, std::uint8_t* data, std::size_t size, const std::string& what)
{
    std::size_t done = 0;
    while (done < size) {
        const std::size_t n =
            os::ReadAt(handle, offset + static_cast<std::int64_t>(done), data + done, size - done, what);
        if (n == 0)
            return false;
        done += n;
    }
    return true;
}

// Reads a journal; every number is checked before it sizes anything. A
// journal of another version is complete but cannot be proved against a file.
TRecord ReadRecord(os::Handle handle, const std::string& path)
{
    const std::string what = "impossibile leggere il diario delle modifiche " + Quoted(path);
    TRecord record;
    const std::int64_t size = os::SizeOf(handle);
    std::uint8_t fixed[kFixedHeader];
    if (size < static_cast<std::int64_t>(16) || !ReadAll(handle, 0, fixed, 16, what) ||
        std::memcmp(fixed, kMagic, 8) != 0)
        return record;
    record.version = static_cast<std::uint32_t>(GetNumber(fixed + 8, 4));
    if (record.version != kVersion) {
        record.complete = true;
        return record;
    }
    if (size < static_cast<std::int64_t>(kFixedHeader) || !ReadAll(handle, 0, fixed, kFixedHeader, what))
        return record;
    const std::uint64_t headerLength = GetNumber(fixed + 12, 4);
    const std::uint64_t romSize = GetNumber(fixed + 32, 8);
    const std::uint64_t regionStart = GetNumber(fixed + 40, 8);
    const std::uint64_t regionLength = GetNumber(fixed + 48, 8);
    const std::uint64_t scanStart = GetNumber(fixed + 56, 8);
    const std::uint64_t scanLength = GetNumber(fixed + 64, 8);
    const std::uint64_t pathLength = GetNumber(fixed + 88, 4);
    const auto fileSize = static_cast<std::uint64_t>(size);
    const bool sane = pathLength <= kMaxPath && headerLength == kFixedHeader + pathLength &&
                      romSize <= (std::uint64_t{1} << 62) && regionLength > 0 && regionLength % 4 == 0 &&
                      regionStart <= romSize && regionLength <= romSize - regionStart && scanStart <= romSize &&
                      scanLength <= romSize - scanStart && fileSize >= headerLength &&
                      (fileSize - headerLength - kTrailer) / 2 == regionLength &&
                      fileSize == headerLength + 2 * regionLength + kTrailer;
    if (!sane)
        return record;
    std::vector<std::uint8_t> all(static_cast<std::size_t>(fileSize));
    if (!ReadAll(handle, 0, all.data(), all.size(), what) ||
        FingerprintOf(all.data(), all.size() - kTrailer) != GetFingerprint(all.data() + all.size() - kTrailer))
        return record;
    record.complete = true;
    record.inode = GetNumber(fixed + 24, 8);
    record.romSize = static_cast<std::int64_t>(romSize);
    record.regionStart = static_cast<std::int64_t>(regionStart);
    record.scanStart = static_cast<std::int64_t>(scanStart);
    record.scanLength = static_cast<std::int64_t>(scanLength);
    record.scanned = GetFingerprint(fixed + 72);
    const auto oldAt = all.begin() + static_cast<std::ptrdiff_t>(headerLength);
    const auto newAt = oldAt + static_cast<std::ptrdiff_t>(regionLength);
    record.oldBytes.assign(oldAt, newAt);
    record.newBytes.assign(newAt, newAt + static_cast<std::ptrdiff_t>(regionLength));
    return record;
}

// How the file stands against a complete journal.
enum class TProof { Untouched, Torn, Finished, Foreign, LengthChanged };

// Whether the word at the file offset, torn where a sector ends inside it,
// holds a head of one value and a tail of the other.
bool TornAtSector(std::int64_t offset, const std::uint8_t* now, const std::uint8_t* before, const std::uint8_t* after)
{
    const std::int64_t split = kSector - offset % kSector;
    if (split <= 0 || split >= 4)
        return false;
    const auto k = static_cast<std::size_t>(split);
    const auto same = [](const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
        return std::memcmp(a, b, n) == 0;
    };
    const bool head = same(now, before, k) || same(now, after, k);
    const bool tail = same(now + k, before + k, 4 - k) || same(now + k, after + k, 4 - k);
    return head && tail;
}

TProof Prove(TRomFile& rom, const TRecord& record)
{
    if (record.version != kVersion)
        return TProof::Foreign;
    if (rom.Size() != record.romSize)
        return TProof::LengthChanged;
    const std::size_t length = record.oldBytes.size();
    const std::vector<std::uint8_t> now = rom.ReadBytes(record.regionStart, length);
    bool anyOld = false;
    bool anyNew = false;
    for (std::size_t i = 0; i < length; i += 4) {
        const std::uint8_t* before = record.oldBytes.data() + i;
        const std::uint8_t* after = record.newBytes.data() + i;
        const std::uint8_t* word = now.data() + i;
        const bool isOld = std::memcmp(word, before, 4) == 0;
        const bool isNew = std::memcmp(word, after, 4) == 0;
        if (isOld && isNew)
            continue;
        if (isOld || isNew) {
            anyOld = anyOld || isOld;
            anyNew = anyNew || isNew;
            continue;
        }
        if (!TornAtSector(record.regionStart + static_cast<std::int64_t>(i), word, before, after))
            return TProof::Foreign;
        anyOld = anyNew = true;
    }
    // The bytes the run was planned from: the scanned range as it was, that
    // is with the region's old bytes in place.
    TFingerprinter scanned;
    std::vector<std::uint8_t> window;
    const std::int64_t regionEnd = record.regionStart + static_cast<std::int64_t>(length);
    for (std::int64_t done = 0; done < record.scanLength; done += static_cast<std::int64_t>(kScanWindow)) {
        const std::int64_t start = record.scanStart + done;
        const auto size = static_cast<std::size_t>(std::min<std::int64_t>(kScanWindow, record.scanLength - done));
        window.resize(size);
        rom.ReadBytes(start, window.data(), size);
        const std::int64_t from = std::max(start, record.regionStart);
        const std::int64_t to = std::min(start + static_cast<std::int64_t>(size), regionEnd);
        if (from < to)
            std::memcpy(window.data() + (from - start), record.oldBytes.data() + (from - record.regionStart),
                        static_cast<std::size_t>(to - from));
        scanned.Add(window.data(), size);
    }
    if (scanned.Result() != record.scanned)
        return TProof::Foreign;
    if (!anyNew)
        return TProof::Untouched;
    return anyOld ? TProof::Torn : TProof::Finished;
}

// The inode a journal's file name carries ("<device>-<inode>.journal", or
// "<device>-<inode>.<when>.accantonato" once set aside).
std::optional<std::uint64_t> InodeOfName(const std::string& name)
{
    const auto ends = [&name](const char* suffix) {
        const std::size_t n = std::strlen(suffix);
        return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
    };
    if (!ends(kJournalSuffix) && !ends(kSetAsideSuffix))
        return std::nullopt;
    const std::size_t dash = name.find('-');
    const std::size_t dot = name.find('.');
    if (dash == std::string::npos || dot == std::string::npos || dash == 0 || dot <= dash + 1)
        return std::nullopt;
    std::uint64_t inode = 0;
    for (std::size_t i = dash + 1; i < dot; ++i) {
        const char c = name[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0 || inode >> 60 != 0)
            return std::nullopt;
        inode = inode << 4 | static_cast<std::uint64_t>(digit);
    }
    return inode;
}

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
        const std::string key = name_.substr(0, name_.find('.'));
        for (int attempt = 1;; ++attempt) {
            std::string newName = key + "." + when;
            if (attempt > 1)
                newName.append("-").append(std::to_string(attempt));
            newName += kSetAsideSuffix;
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

// Puts the old bytes back and removes the journal.
void Restore(TRomFile& rom, TFound& found, const TRecord& record)
{
    try {
        rom.WriteBytes(record.regionStart, record.oldBytes.data(), record.oldBytes.size());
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

TRecovery Recover(TRomFile& rom, bool write)
{
    TRecovery result;
    result.Examined = !write;
    const std::unique_ptr<os::TStateFolder> folder = os::TStateFolder::OpenExisting();
    if (!folder)
        return result;
    const os::FileIdentity identity = rom.Identity();
    const std::string key = JournalName(identity);

    // The journal under this file's own name.
    bool inUse = false;
    if (const os::Handle handle = folder->OpenJournal(key, &inUse); handle != os::kNoHandle) {
        TFound found(*folder, key, handle);
        result.Journal = found.Path();
        const TRecord record = found.Read();
        if (!record.complete) {
            if (write)
                found.Remove();
            result.What = TLeftover::Discarded;
            return result;
        }
        const TProof proof = Prove(rom, record);
        switch (proof) {
        case TProof::Untouched:
        case TProof::Finished:
            if (write)
                found.Remove();
            result.What = proof == TProof::Untouched ? TLeftover::Untouched : TLeftover::Finished;
            return result;
        case TProof::Torn:
            if (write)
                Restore(rom, found, record);
            result.What = TLeftover::Restored;
            return result;
        case TProof::LengthChanged:
            result.JournalRomSize = record.romSize;
            result.RomSize = rom.Size();
            result.What = TLeftover::LengthChanged;
            break;
        case TProof::Foreign:
            result.What = TLeftover::SetAside;
            break;
        }
        if (write)
            result.Journal = found.SetAside();
        return result;
    }
    if (inUse)
        throw ERomError("il diario delle modifiche " + Quoted(folder->PathOf(key)) +
                        " è in uso da un altro programma Korvath");

    // The journal of this same file kept under another name: the disk
    // mounted again under another device number, or a journal set aside
    // while another file had this one's identity. Used only to undo a
    // part-written region; left alone otherwise, for the file it belongs to.
    for (const std::string& name : folder->Names()) {
        if (name == key || InodeOfName(name) != identity.Inode)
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
        if (!record.complete || record.romSize != rom.Size() || Prove(rom, record) != TProof::Torn)
            continue;
        result.Journal = found.Path();
        if (write)
            Restore(rom, found, record);
        result.What = TLeftover::Restored;
        return result;
    }
    return result;
}

} // namespace

std::string JournalName(const os::FileIdentity& identity)
{
    char name[64];
    std::snprintf(name, sizeof name, "%llx-%llx%s", static_cast<unsigned long long>(identity.Device),
                  static_cast<unsigned long long>(identity.Inode), kJournalSuffix);
    return name;
}

std::string JournalPath(const os::FileIdentity& identity)
{
    return os::WithNativeSeparators(os::TStateFolder::Locate() + "/" + JournalName(identity));
}

TJournal::TJournal(TRomFile& rom, const TRebuildPlan& plan)
{
    const os::FileIdentity identity = rom.Identity();
    folder_ = os::TStateFolder::OpenOrCreate();
    name_ = JournalName(identity);
    path_ = folder_->PathOf(name_);

    const std::string romPath = rom.FileName().substr(0, kMaxPath);
    std::vector<std::uint8_t> header(kMagic, kMagic + 8);
    PutNumber(header, kVersion, 4);
    PutNumber(header, kFixedHeader + romPath.size(), 4);
    PutNumber(header, identity.Device, 8);
    PutNumber(header, identity.Inode, 8);
    PutNumber(header, static_cast<std::uint64_t>(plan.FileSize), 8);
    PutNumber(header, static_cast<std::uint64_t>(plan.RegionStart), 8);
    PutNumber(header, plan.Before.size(), 8);
    PutNumber(header, static_cast<std::uint64_t>(plan.ScanStart), 8);
    PutNumber(header, static_cast<std::uint64_t>(plan.ScanLength), 8);
    PutFingerprint(header, plan.ScanFingerprint);
    PutNumber(header, romPath.size(), 4);
    header.insert(header.end(), romPath.begin(), romPath.end());
    TFingerprinter whole;
    whole.Add(header.data(), header.size());
    whole.Add(plan.Before.data(), plan.Before.size());
    whole.Add(plan.After.data(), plan.After.size());
    std::vector<std::uint8_t> trailer;
    PutFingerprint(trailer, whole.Result());

    handle_ = folder_->CreateNew(name_);
    try {
        const std::span<const std::uint8_t> parts[] = {header, plan.Before, plan.After, trailer};
        os::WriteParts(handle_, parts, "impossibile scrivere il diario delle modifiche " + Quoted(path_));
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

void TJournal::Remove()
{
    folder_->Remove(name_, handle_);
    Close();
    folder_->Sync();
}

TRecovery RecoverInterruptedRun(TRomFile& rom)
{
    return Recover(rom, true);
}

TRecovery ExamineInterruptedRun(TRomFile& rom)
{
    return Recover(rom, false);
}

std::string TRecovery::Notice() const
{
    switch (What) {
    case TLeftover::Restored:
        return Examined ? msg::kInterruptedRunPending : msg::kInterruptedRunUndone;
    case TLeftover::SetAside:
        if (Examined)
            return "Nella cartella di Korvath c'è il diario di un ripuntamento interrotto che non corrisponde a questo "
                   "file com'è ora: non è un ripuntamento interrotto di questo file. Il prossimo ripuntamento metterà "
                   "da parte il diario senza toccare il file.";
        return "Il diario di un ripuntamento interrotto non corrisponde a questo file com'è ora (il file è stato "
               "sostituito o modificato dopo l'interruzione): i byte di prima non sono stati rimessi nel file e il "
               "diario è stato messo da parte in " +
               Quoted(Journal) + ".";
    case TLeftover::LengthChanged: {
        const std::string lengths = "da " + std::to_string(JournalRomSize) + " a " + std::to_string(RomSize) + " byte";
        if (Examined)
            return "Un ripuntamento precedente di questo file era stato interrotto, ma poi la lunghezza del file è "
                   "cambiata (" +
                   lengths +
                   "): i byte di prima non possono essere rimessi. Il prossimo ripuntamento metterà da parte il diario "
                   "senza toccare il file.";
        return "Un ripuntamento precedente di questo file era stato interrotto, ma poi la lunghezza del file è "
               "cambiata (" +
               lengths + "): i byte di prima non sono stati rimessi e il diario è stato messo da parte in " +
               Quoted(Journal) + ".";
    }
    default:
        return {};
    }
}

} // namespace korvath
