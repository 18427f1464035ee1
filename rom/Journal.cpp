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
//   magic "KORVJNL1", u32 version (3), u32 header length (to the first old
//   byte), u64 device, u64 inode, u64 ROM size, u64 ROM size after the run,
//   u32 number of regions, then for each region: u64 offset, u64 length,
//   u64 scan start, u64 scan length, 16 bytes: the fingerprint of the bytes
//   the run was planned from (the scanned bytes as they were before it);
//   u32 path length, the ROM's path (for messages),
//   each region's old bytes then its new bytes, region after region,
//   16 bytes: the fingerprint of everything before it.
// A journal whose length or fingerprint does not add up was cut short while
// it was being written, before the ROM was touched. Version 2, which a
// previous Korvath wrote, held one region and no size after the run:
//   magic, u32 2, u32 header length, u64 device, u64 inode, u64 ROM size,
//   u64 region offset, u64 region length, u64 scan start, u64 scan length,
//   16 bytes fingerprint, u32 path length, path, old bytes, new bytes, trailer.
constexpr char kMagic[8] = {'K', 'O', 'R', 'V', 'J', 'N', 'L', '1'};
constexpr std::uint32_t kVersion = 3;
constexpr std::uint32_t kVersionOneRegion = 2;
// Up to the first region, and the path's length.
constexpr std::size_t kRegionsAt = 8 + 4 + 4 + 4 * 8 + 4;
constexpr std::size_t kFixedHeader = kRegionsAt + 4;
constexpr std::size_t kRegionHeader = 4 * 8 + 16;
constexpr std::size_t kFixedHeaderOneRegion = 8 + 4 + 4 + 7 * 8 + 16 + 4;
constexpr std::size_t kTrailer = 16;
constexpr std::size_t kMaxPath = 64 * 1024;
// More regions than any run writes: a count beyond it is damage.
constexpr std::uint64_t kMaxRegions = 4096;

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

// One region of a journal read back whole.
struct TRegion {
    std::int64_t start = 0;
    std::int64_t scanStart = 0;
    std::int64_t scanLength = 0;
    TFingerprint scanned;
    std::vector<std::uint8_t> oldBytes;
    std::vector<std::uint8_t> newBytes;
};

// A journal read back whole.
struct TRecord {
    bool complete = false;
    std::uint32_t version = 0;
    std::uint64_t inode = 0;
    std::int64_t romSize = 0;
    std::int64_t newRomSize = 0;
    std::vector<TRegion> regions;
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

// The numbers of a region as a journal gives them, checked against the ROM's
// size before they size anything.
struct TRegionNumbers {
    std::uint64_t start, length, scanStart, scanLength;
    TFingerprint scanned;
};

bool Sane(const TRegionNumbers& r, std::uint64_t romSize)
{
    return r.length % 4 == 0 && r.start <= romSize && r.length <= romSize - r.start && r.scanStart <= romSize &&
           r.scanLength <= romSize - r.scanStart;
}

TRegionNumbers RegionAt(const std::uint8_t* at)
{
    return {GetNumber(at, 8), GetNumber(at + 8, 8), GetNumber(at + 16, 8), GetNumber(at + 24, 8),
            GetFingerprint(at + 32)};
}

// Reads a journal; every number is checked before it sizes anything. A
// journal of another version is complete but cannot be proved against a file.
TRecord ReadRecord(os::Handle handle, const std::string& path)
{
    const std::string what = "impossibile leggere il diario delle modifiche " + Quoted(path);
    TRecord record;
    const std::int64_t size = os::SizeOf(handle);
    std::uint8_t start[16];
    if (size < static_cast<std::int64_t>(16) || !ReadAll(handle, 0, start, 16, what) ||
        std::memcmp(start, kMagic, 8) != 0)
        return record;
    record.version = static_cast<std::uint32_t>(GetNumber(start + 8, 4));
    if (record.version != kVersion && record.version != kVersionOneRegion) {
        record.complete = true;
        return record;
    }
    const auto fileSize = static_cast<std::uint64_t>(size);
    const std::uint64_t headerLength = GetNumber(start + 12, 4);
    if (headerLength > fileSize || headerLength > kFixedHeaderOneRegion + kMaxPath + kMaxRegions * kRegionHeader)
        return record;
    std::vector<std::uint8_t> header(static_cast<std::size_t>(headerLength));
    if (headerLength < kFixedHeaderOneRegion - 16 || !ReadAll(handle, 0, header.data(), header.size(), what))
        return record;
    std::uint64_t romSize = 0;
    std::uint64_t newRomSize = 0;
    std::vector<TRegionNumbers> regions;
    std::uint64_t pathLength = 0;
    std::uint64_t expectedHeader = 0;
    if (record.version == kVersionOneRegion) {
        if (headerLength < kFixedHeaderOneRegion)
            return record;
        romSize = newRomSize = GetNumber(&header[32], 8);
        const TRegionNumbers r = RegionAt(&header[40]);
        if (r.length == 0)
            return record;
        regions.push_back(r);
        pathLength = GetNumber(&header[88], 4);
        expectedHeader = kFixedHeaderOneRegion + pathLength;
    } else {
        romSize = GetNumber(&header[32], 8);
        newRomSize = GetNumber(&header[40], 8);
        const std::uint64_t count = GetNumber(&header[48], 4);
        if (count > kMaxRegions || headerLength < kFixedHeader + count * kRegionHeader)
            return record;
        for (std::uint64_t i = 0; i < count; ++i)
            regions.push_back(RegionAt(&header[kRegionsAt + i * kRegionHeader]));
        pathLength = GetNumber(&header[kRegionsAt + count * kRegionHeader], 4);
        expectedHeader = kFixedHeader + count * kRegionHeader + pathLength;
    }
    if (pathLength > kMaxPath || headerLength != expectedHeader || romSize > (std::uint64_t{1} << 62) ||
        newRomSize > (std::uint64_t{1} << 62))
        return record;
    std::uint64_t body = 0;
    for (const TRegionNumbers& r : regions) {
        if (!Sane(r, romSize))
            return record;
        body += 2 * r.length;
    }
    if (fileSize < headerLength + kTrailer || fileSize - headerLength - kTrailer != body)
        return record;
    std::vector<std::uint8_t> all(static_cast<std::size_t>(fileSize));
    if (!ReadAll(handle, 0, all.data(), all.size(), what) ||
        FingerprintOf(all.data(), all.size() - kTrailer) != GetFingerprint(all.data() + all.size() - kTrailer))
        return record;
    record.complete = true;
    record.inode = GetNumber(&header[24], 8);
    record.romSize = static_cast<std::int64_t>(romSize);
    record.newRomSize = static_cast<std::int64_t>(newRomSize);
    auto at = all.begin() + static_cast<std::ptrdiff_t>(headerLength);
    for (const TRegionNumbers& r : regions) {
        TRegion region;
        region.start = static_cast<std::int64_t>(r.start);
        region.scanStart = static_cast<std::int64_t>(r.scanStart);
        region.scanLength = static_cast<std::int64_t>(r.scanLength);
        region.scanned = r.scanned;
        const auto length = static_cast<std::ptrdiff_t>(r.length);
        region.oldBytes.assign(at, at + length);
        region.newBytes.assign(at + length, at + 2 * length);
        at += 2 * length;
        record.regions.push_back(std::move(region));
    }
    return record;
}

// How the file stands against a complete journal.
enum class TProof { Untouched, Torn, Finished, Foreign, LengthChanged };

// Whether each byte of a word holds its old or its new value: a cut may tear
// a word anywhere, not only where a 512-byte sector ends (flash media promise
// no sector), and the scanned text's fingerprint proves the file already.
bool TornWord(const std::uint8_t* now, const std::uint8_t* before, const std::uint8_t* after)
{
    for (int i = 0; i < 4; ++i)
        if (now[i] != before[i] && now[i] != after[i])
            return false;
    return true;
}

// Whether the bytes from offset on, as far as the file reaches, are all the
// padding that enlarging an image writes.
bool AllPadding(TRomFile& rom, std::int64_t offset)
{
    std::vector<std::uint8_t> window;
    for (std::int64_t at = offset; at < rom.Size(); at += static_cast<std::int64_t>(kScanWindow)) {
        const auto size = static_cast<std::size_t>(std::min<std::int64_t>(kScanWindow, rom.Size() - at));
        window.resize(size);
        rom.ReadBytes(at, window.data(), size);
        if (std::any_of(window.begin(), window.end(), [](std::uint8_t b) { return b != kPaddingByte; }))
            return false;
    }
    return true;
}

TProof Prove(TRomFile& rom, const TRecord& record)
{
    if (record.version != kVersion && record.version != kVersionOneRegion)
        return TProof::Foreign;
    // An enlargement leaves the file anywhere between its old and new sizes.
    const bool resized = record.newRomSize != record.romSize;
    const std::int64_t size = rom.Size();
    if (resized ? size < record.romSize || size > record.newRomSize : size != record.romSize)
        return TProof::LengthChanged;
    // The old length is all old; the new one, padded to its end, all new;
    // anything between (a length that outlived its bytes, or bytes that
    // reached past the old end without the new length) is part-done.
    bool anyOld = false;
    bool anyNew = false;
    if (resized) {
        const bool finished = size == record.newRomSize && AllPadding(rom, record.romSize);
        anyOld = !finished;
        anyNew = size != record.romSize;
    }
    for (const TRegion& region : record.regions) {
        const std::size_t length = region.oldBytes.size();
        const std::vector<std::uint8_t> now = rom.ReadBytes(region.start, length);
        for (std::size_t i = 0; i < length; i += 4) {
            const std::uint8_t* before = region.oldBytes.data() + i;
            const std::uint8_t* after = region.newBytes.data() + i;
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
            if (!TornWord(word, before, after))
                return TProof::Foreign;
            anyOld = anyNew = true;
        }
    }
    // The bytes each region was planned from: its scanned range as it was,
    // that is with every region's old bytes in place.
    std::vector<std::uint8_t> window;
    for (const TRegion& scan : record.regions) {
        TFingerprinter scanned;
        for (std::int64_t done = 0; done < scan.scanLength; done += static_cast<std::int64_t>(kScanWindow)) {
            const std::int64_t start = scan.scanStart + done;
            const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(kScanWindow, scan.scanLength - done));
            window.resize(piece);
            rom.ReadBytes(start, window.data(), piece);
            for (const TRegion& region : record.regions) {
                const std::int64_t regionEnd = region.start + static_cast<std::int64_t>(region.oldBytes.size());
                const std::int64_t from = std::max(start, region.start);
                const std::int64_t to = std::min(start + static_cast<std::int64_t>(piece), regionEnd);
                if (from < to)
                    std::memcpy(window.data() + (from - start), region.oldBytes.data() + (from - region.start),
                                static_cast<std::size_t>(to - from));
            }
            scanned.Add(window.data(), piece);
        }
        if (scanned.Result() != scan.scanned)
            return TProof::Foreign;
    }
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
        if (!record.complete || Prove(rom, record) != TProof::Torn)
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
    folder_ = os::TStateFolder::OpenOrCreate();
    name_ = JournalName(identity);
    path_ = folder_->PathOf(name_);

    const std::string romPath = rom.FileName().substr(0, kMaxPath);
    std::vector<std::uint8_t> header(kMagic, kMagic + 8);
    PutNumber(header, kVersion, 4);
    PutNumber(header, kFixedHeader + regions.size() * kRegionHeader + romPath.size(), 4);
    PutNumber(header, identity.Device, 8);
    PutNumber(header, identity.Inode, 8);
    PutNumber(header, static_cast<std::uint64_t>(romSize), 8);
    PutNumber(header, static_cast<std::uint64_t>(newSize), 8);
    PutNumber(header, regions.size(), 4);
    for (const TRebuildPlan* plan : regions) {
        PutNumber(header, static_cast<std::uint64_t>(plan->RegionStart), 8);
        PutNumber(header, plan->Before.size(), 8);
        PutNumber(header, static_cast<std::uint64_t>(plan->ScanStart), 8);
        PutNumber(header, static_cast<std::uint64_t>(plan->ScanLength), 8);
        PutFingerprint(header, plan->ScanFingerprint);
    }
    PutNumber(header, romPath.size(), 4);
    header.insert(header.end(), romPath.begin(), romPath.end());
    TFingerprinter whole;
    whole.Add(header.data(), header.size());
    std::vector<std::span<const std::uint8_t>> parts{header};
    for (const TRebuildPlan* plan : regions) {
        whole.Add(plan->Before.data(), plan->Before.size());
        whole.Add(plan->After.data(), plan->After.size());
        parts.emplace_back(plan->Before);
        parts.emplace_back(plan->After);
    }
    std::vector<std::uint8_t> trailer;
    PutFingerprint(trailer, whole.Result());
    parts.emplace_back(trailer);

    handle_ = folder_->CreateNew(name_);
    try {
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
