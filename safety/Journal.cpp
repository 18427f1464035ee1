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
//   magic "KORVJNL1", u32 version (5), u32 header length (to the first old
//   byte), u64 device, u64 inode, u64 upper half of a 128-bit file id, i64
//   the file's birth time (0: unknown), i64 when the journal was written
//   (seconds since 1970), i64 the file's change time then (os::ChangeTimeOf;
//   0: unknown), u64 ROM size, u64 ROM size after the run, u32 number of
//   regions, then for each region: u64 offset, u64 length, u64 scan start,
//   u64 scan length, 16 bytes: the fingerprint of the bytes the run was
//   planned from (the scanned bytes as they were before it);
//   u32 path length, the ROM's full path (links followed),
//   each region's old bytes then its new bytes, region after region,
//   16 bytes: the fingerprint of everything before it,
//   the seal, 24 bytes written as zeros: where the file keeps no birth time,
//   the run writes there, after its last write to the ROM, i64 the file's
//   change time then and 16 bytes: the fingerprint of the 16 bytes before
//   the seal and that number. A seal that does not add up is no seal.
// A journal shorter than its header says was cut while it was being
// written, before the ROM was touched; one whose fingerprint does not add up
// is damaged. Version 4 is version 5 without the change time and the seal.
// Versions 3 and 2, which earlier Korvaths wrote, have no file id's upper
// half, birth time or date, and the path as it was typed:
//   3: magic, u32 3, u32 header length, u64 device, u64 inode, u64 ROM size,
//      u64 ROM size after the run, u32 number of regions, the regions, u32
//      path length, path, the bytes, trailer;
//   2: magic, u32 2, u32 header length, u64 device, u64 inode, u64 ROM size,
//      u64 region offset, u64 region length, u64 scan start, u64 scan length,
//      16 bytes fingerprint, u32 path length, path, old bytes, new bytes,
//      trailer.
constexpr char kMagic[8] = {'K', 'O', 'R', 'V', 'J', 'N', 'L', '1'};
constexpr std::uint32_t kVersion = 5;
constexpr std::uint32_t kVersionFour = 4;
constexpr std::uint32_t kVersionThree = 3;
constexpr std::uint32_t kVersionOneRegion = 2;
// Up to the first region, and the path's length.
constexpr std::size_t kRegionsAt = 8 + 4 + 4 + 8 * 8 + 4;
constexpr std::size_t kFixedHeader = kRegionsAt + 4;
constexpr std::size_t kRegionsAtFour = 8 + 4 + 4 + 7 * 8 + 4;
constexpr std::size_t kFixedHeaderFour = kRegionsAtFour + 4;
constexpr std::size_t kRegionsAtThree = 8 + 4 + 4 + 4 * 8 + 4;
// Where the ROM's sizes (then the number of regions) stand.
constexpr std::size_t kSizesAt = 8 + 4 + 4 + 6 * 8;
constexpr std::size_t kSizesAtFour = 8 + 4 + 4 + 5 * 8;
constexpr std::size_t kSizesAtThree = 8 + 4 + 4 + 2 * 8;
constexpr std::size_t kFixedHeaderThree = kRegionsAtThree + 4;
constexpr std::size_t kRegionHeader = 4 * 8 + 16;
constexpr std::size_t kFixedHeaderOneRegion = 8 + 4 + 4 + 7 * 8 + 16 + 4;
constexpr std::size_t kTrailer = 16;
constexpr std::size_t kSeal = 8 + 16;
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

// How much of a journal could be read.
enum class TRead {
    Short,        // shorter than it says, or empty: cut while it was being written
    Damaged,      // whole, but its numbers or its fingerprint do not add up
    OtherVersion, // of a format this Korvath does not know
    Complete,
};

// A journal read back whole.
struct TRecord {
    TRead state = TRead::Short;
    std::uint32_t version = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t inodeHigh = 0;
    std::int64_t birth = 0;
    std::int64_t written = 0;
    // The file's change time when the journal was written, and after the
    // run's last write (the seal); 0: not recorded.
    std::int64_t changed = 0;
    std::int64_t sealed = 0;
    std::string path;
    std::int64_t romSize = 0;
    std::int64_t newRomSize = 0;
    std::vector<TRegion> regions;

    bool complete() const { return state == TRead::Complete; }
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

// Reads a journal; every number is checked before it sizes anything.
TRecord ReadRecord(os::Handle handle, const std::string& path)
{
    const std::string what = "impossibile leggere il diario delle modifiche " + Quoted(path);
    TRecord record;
    const std::int64_t size = os::SizeOf(handle);
    const auto fileSize = static_cast<std::uint64_t>(size);
    std::uint8_t start[16];
    if (size < static_cast<std::int64_t>(16) || !ReadAll(handle, 0, start, 16, what))
        return record;
    const auto damaged = [&record]() -> TRecord& {
        record.state = TRead::Damaged;
        return record;
    };
    if (std::memcmp(start, kMagic, 8) != 0)
        return damaged();
    record.version = static_cast<std::uint32_t>(GetNumber(start + 8, 4));
    if (record.version != kVersion && record.version != kVersionFour && record.version != kVersionThree &&
        record.version != kVersionOneRegion) {
        record.state = TRead::OtherVersion;
        return record;
    }
    const std::uint64_t headerLength = GetNumber(start + 12, 4);
    if (headerLength > kFixedHeader + kMaxPath + kMaxRegions * kRegionHeader)
        return damaged();
    if (headerLength > fileSize)
        return record;
    std::vector<std::uint8_t> header(static_cast<std::size_t>(headerLength));
    if (headerLength < kFixedHeaderOneRegion - 16)
        return damaged();
    if (!ReadAll(handle, 0, header.data(), header.size(), what))
        return record;
    std::uint64_t romSize = 0;
    std::uint64_t newRomSize = 0;
    std::vector<TRegionNumbers> regions;
    std::uint64_t pathAt = 0;
    std::size_t regionsAt = kRegionsAt;
    std::size_t fixedHeader = kFixedHeader;
    std::size_t sizesAt = kSizesAt;
    if (record.version == kVersionFour) {
        regionsAt = kRegionsAtFour;
        fixedHeader = kFixedHeaderFour;
        sizesAt = kSizesAtFour;
    }
    if (record.version == kVersionThree) {
        regionsAt = kRegionsAtThree;
        fixedHeader = kFixedHeaderThree;
        sizesAt = kSizesAtThree;
    }
    if (record.version == kVersionOneRegion) {
        if (headerLength < kFixedHeaderOneRegion)
            return damaged();
        romSize = newRomSize = GetNumber(&header[32], 8);
        const TRegionNumbers r = RegionAt(&header[40]);
        if (r.length == 0)
            return damaged();
        regions.push_back(r);
        pathAt = 88;
    } else {
        if (headerLength < fixedHeader)
            return damaged();
        romSize = GetNumber(&header[sizesAt], 8);
        newRomSize = GetNumber(&header[sizesAt + 8], 8);
        const std::uint64_t count = GetNumber(&header[sizesAt + 16], 4);
        if (count > kMaxRegions || headerLength < fixedHeader + count * kRegionHeader)
            return damaged();
        for (std::uint64_t i = 0; i < count; ++i)
            regions.push_back(RegionAt(&header[regionsAt + i * kRegionHeader]));
        pathAt = regionsAt + count * kRegionHeader;
    }
    const std::uint64_t pathLength = GetNumber(&header[pathAt], 4);
    if (pathLength > kMaxPath || headerLength != pathAt + 4 + pathLength || romSize > (std::uint64_t{1} << 62) ||
        newRomSize > (std::uint64_t{1} << 62))
        return damaged();
    std::uint64_t body = 0;
    for (const TRegionNumbers& r : regions) {
        if (!Sane(r, romSize))
            return damaged();
        body += 2 * r.length;
    }
    const std::uint64_t whole = headerLength + body + kTrailer;
    const std::uint64_t seal = record.version == kVersion ? kSeal : 0;
    if (fileSize < whole + seal)
        return record;
    if (fileSize != whole + seal)
        return damaged();
    std::vector<std::uint8_t> all(static_cast<std::size_t>(fileSize));
    if (!ReadAll(handle, 0, all.data(), all.size(), what))
        return record;
    const std::uint8_t* const trailer = all.data() + (whole - kTrailer);
    if (FingerprintOf(all.data(), whole - kTrailer) != GetFingerprint(trailer))
        return damaged();
    record.state = TRead::Complete;
    record.device = GetNumber(&header[16], 8);
    record.inode = GetNumber(&header[24], 8);
    if (record.version == kVersion || record.version == kVersionFour) {
        record.inodeHigh = GetNumber(&header[32], 8);
        record.birth = static_cast<std::int64_t>(GetNumber(&header[40], 8));
        record.written = static_cast<std::int64_t>(GetNumber(&header[48], 8));
    }
    if (record.version == kVersion) {
        record.changed = static_cast<std::int64_t>(GetNumber(&header[56], 8));
        if (FingerprintOf(trailer, kTrailer + 8) == GetFingerprint(trailer + kTrailer + 8))
            record.sealed = static_cast<std::int64_t>(GetNumber(trailer + kTrailer, 8));
    }
    record.path.assign(reinterpret_cast<const char*>(&header[pathAt + 4]), static_cast<std::size_t>(pathLength));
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
// Foreign: the bytes the run was planned from are not there (another file,
// or this one edited); Garbled: they are, but some pointer word of the
// region holds neither its old nor its new bytes.
enum class TProof { Untouched, Torn, Finished, Foreign, Garbled, LengthChanged };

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
    bool garbled = false;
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
                garbled = true;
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
    if (garbled)
        return TProof::Garbled;
    if (!anyNew)
        return TProof::Untouched;
    return anyOld ? TProof::Torn : TProof::Finished;
}

// How the file a journal was written for stands to the file open now:
// the same file at the same path; the same path on a drive with another
// number (a stick mounted again, or another stick); another file at the
// same path on the same drive (the file replaced); the same numbers at
// another path (the file moved or renamed, or another drive's file).
enum class TKin { Own, OtherDrive, Replaced, Moved, None };

// What a journal's file name says: "<device>-<inode>-<path key>.journal"
// (the last part a fingerprint of the file's full path), or, set aside,
// "<...>.<when>.accantonato"; earlier Korvaths wrote "<device>-<inode>".
struct TName {
    std::string numbers; // "<device>-<inode>"
    std::string pathKey; // empty in an earlier Korvath's name
    bool setAside = false;
};

std::optional<TName> ParseName(const std::string& name)
{
    const auto ends = [&name](const char* suffix) {
        const std::size_t n = std::strlen(suffix);
        return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
    };
    TName parsed;
    parsed.setAside = ends(kSetAsideSuffix);
    if (!parsed.setAside && !ends(kJournalSuffix))
        return std::nullopt;
    const std::string key = name.substr(0, name.find('.'));
    const std::size_t first = key.find('-');
    if (first == std::string::npos || first == 0)
        return std::nullopt;
    const std::size_t second = key.find('-', first + 1);
    parsed.numbers = key.substr(0, second);
    if (second != std::string::npos)
        parsed.pathKey = key.substr(second + 1);
    return parsed;
}

std::string PathKey(const std::string& path)
{
    char key[24];
    std::snprintf(key, sizeof key, "%016llx",
                  static_cast<unsigned long long>(FingerprintOf(path.data(), path.size()).Low));
    return key;
}

std::string NumbersOf(const os::FileIdentity& identity)
{
    char numbers[64];
    if (identity.InodeHigh != 0)
        std::snprintf(numbers, sizeof numbers, "%llx-%llx%016llx", static_cast<unsigned long long>(identity.Device),
                      static_cast<unsigned long long>(identity.InodeHigh),
                      static_cast<unsigned long long>(identity.Inode));
    else
        std::snprintf(numbers, sizeof numbers, "%llx-%llx", static_cast<unsigned long long>(identity.Device),
                      static_cast<unsigned long long>(identity.Inode));
    return numbers;
}

// Where the ROM a journal names is. Earlier journals kept the path as it
// was typed: where it leads now, when it still leads to a file.
std::string RomPathOf(const TRecord& record)
{
    if (record.version == kVersion || record.version == kVersionFour)
        return record.path;
    os::FileIdentity there;
    try {
        if (os::IdentityOf(record.path, there) && !there.Path.empty())
            return there.Path;
    } catch (const ERomError&) {
    }
    return record.path;
}

// How the file a journal was written for (at romPath, as RomPathOf gives
// it) stands to the file open now.
TKin KinOf(const TRecord& record, const std::string& romPath, const os::FileIdentity& identity)
{
    const bool sameNumber =
        record.device == identity.Device && record.inode == identity.Inode && record.inodeHigh == identity.InodeHigh;
    const bool sameBirth = record.birth == 0 || identity.Birth == 0 || record.birth == identity.Birth;
    if (romPath == identity.Path) {
        if (sameNumber && sameBirth)
            return TKin::Own;
        if (record.device != identity.Device && sameBirth)
            return TKin::OtherDrive;
        return TKin::Replaced;
    }
    return sameNumber && sameBirth ? TKin::Moved : TKin::None;
}

// Whether the file open now, which KinOf calls the journal's own, is so
// beyond doubt. Its birth time, where both sides keep one, proves it. Where
// either does not (a file system without it; Windows, where the creation time
// is not used), a copy of the file at the same path on another drive with
// the same numbers looks the same: only the file's change time as the
// journal recorded it (the file untouched since), or as the run sealed it
// after its last write, proves it, for a copy made elsewhere has its own.
bool Proven(const TRecord& record, const os::FileIdentity& identity, std::int64_t changed)
{
    if (record.birth != 0 && identity.Birth != 0)
        return true;
    return changed != 0 && (changed == record.changed || changed == record.sealed);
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

TOtherJournal::TKind KindOf(TKin kin)
{
    switch (kin) {
    case TKin::OtherDrive:
        return TOtherJournal::TKind::OtherDrive;
    case TKin::Replaced:
        return TOtherJournal::TKind::Replaced;
    default:
        return TOtherJournal::TKind::Moved;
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

std::string JournalName(const os::FileIdentity& identity)
{
    return NumbersOf(identity) + "-" + PathKey(identity.Path) + kJournalSuffix;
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

    // The full path: with the numbers, what tells this file from another.
    const std::string romPath = identity.Path.substr(0, kMaxPath);
    std::vector<std::uint8_t> header(kMagic, kMagic + 8);
    PutNumber(header, kVersion, 4);
    PutNumber(header, kFixedHeader + regions.size() * kRegionHeader + romPath.size(), 4);
    PutNumber(header, identity.Device, 8);
    PutNumber(header, identity.Inode, 8);
    PutNumber(header, identity.InodeHigh, 8);
    PutNumber(header, static_cast<std::uint64_t>(identity.Birth), 8);
    PutNumber(header, static_cast<std::uint64_t>(std::time(nullptr)), 8);
    PutNumber(header, static_cast<std::uint64_t>(rom.ChangeTime()), 8);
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
    PutFingerprint(trailer_, whole.Result());
    parts.emplace_back(trailer_);
    const std::vector<std::uint8_t> noSeal(kSeal, 0);
    parts.emplace_back(noSeal);
    // Its birth time proves the file at the next run; without one, the seal.
    if (identity.Birth == 0) {
        rom_ = &rom;
        for (const std::span<const std::uint8_t>& part : parts)
            sealAt_ += static_cast<std::int64_t>(part.size());
        sealAt_ -= static_cast<std::int64_t>(kSeal);
    }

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

void TJournal::Seal() noexcept
{
    if (rom_ == nullptr || handle_ == os::kNoHandle)
        return;
    try {
        const std::int64_t changed = rom_->ChangeTime();
        if (changed == 0)
            return;
        std::vector<std::uint8_t> seal = trailer_;
        PutNumber(seal, static_cast<std::uint64_t>(changed), 8);
        PutFingerprint(seal, FingerprintOf(seal.data(), seal.size()));
        seal.erase(seal.begin(), seal.begin() + kTrailer);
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

TRecovery RecoverInterruptedRun(TRomFile& rom)
{
    return Recover(rom, true);
}

TRecovery ExamineInterruptedRun(TRomFile& rom)
{
    return Recover(rom, false);
}

namespace {

// What the next run on a complete journal's file does with it.
std::string FateOf(const TJournalEntry& entry)
{
    TRomFile rom;
    try {
        os::FileIdentity there;
        if (!os::IdentityOf(entry.Rom, there))
            return "il suo file non c'è più in quel percorso: nessun ripuntamento lo userà finché non vi torna";
        rom.Open(entry.Rom, TRomFile::Access::ReadOnly);
    } catch (const ERomError& error) {
        return std::string("il suo file non si può aprire ora (") + error.what() + ")";
    }
    TRecovery found;
    try {
        found = ExamineInterruptedRun(rom);
    } catch (const ERomError& error) {
        return std::string("il suo file non si può esaminare ora (") + error.what() + ")";
    }
    if (found.Journal == entry.Journal) {
        switch (found.What) {
        case TLeftover::Restored:
            return "il file è scritto a metà: il prossimo ripuntamento rimetterà i byte di prima e lo toglierà";
        case TLeftover::Untouched:
            return "il file non era ancora stato toccato: il prossimo ripuntamento lo toglierà";
        case TLeftover::Finished:
            return "il file ha già tutti i byte nuovi: il prossimo ripuntamento lo toglierà";
        default:
            return "non corrisponde al file com'è ora: il prossimo ripuntamento lo metterà da parte senza toccare "
                   "il file";
        }
    }
    for (const TOtherJournal& other : found.Others)
        if (other.Journal == entry.Journal && other.Kind == TOtherJournal::TKind::Unproven)
            return std::string("non si può dimostrare che il file ora nel suo percorso sia il suo (gli stessi numeri, "
                               "ma nessuna data di creazione e una data dell'ultimo cambiamento diversa da quella "
                               "registrata): nessun ripuntamento lo toglierà né lo metterà da parte, e rimetterà i "
                               "byte di prima solo in un file che risulti scritto a metà da quel ripuntamento (se quel "
                               "file è proprio il suo ed è giusto così, il diario si può cancellare)");
    return "nel suo percorso c'è ora un altro file: nessun ripuntamento lo userà";
}

std::string OtherNotice(const TOtherJournal& other)
{
    const std::string there =
        "Nella cartella di Korvath c'è il diario di un ripuntamento interrotto (" + Quoted(other.Journal) + ") ";
    switch (other.Kind) {
    case TOtherJournal::TKind::OtherDrive:
        return there + "di un file che si trovava in questo stesso percorso su un altro disco: questo file non "
                       "risulta scritto a metà da quel ripuntamento, perciò il diario non è stato né usato né tolto.";
    case TOtherJournal::TKind::Replaced:
        return there + "di un altro file che si trovava in questo stesso percorso: non riguarda questo file e non "
                       "è stato né usato né tolto.";
    case TOtherJournal::TKind::Unproven:
        return there +
               "scritto per un file in questo stesso percorso e con gli stessi numeri, ma non si può dimostrare "
               "che sia questo file: il sistema non ne conserva la data di creazione, e la data dell'ultimo "
               "cambiamento del file non è quella registrata nel diario (può essere una copia che sta in questo "
               "percorso su un'altra chiavetta o un altro disco, o il file è stato cambiato dopo "
               "l'interruzione). Questo file non risulta scritto a metà da quel ripuntamento, perciò il diario "
               "non è stato né usato né tolto: se il file di quel ripuntamento è su un altro disco, rimettilo in "
               "questo percorso e ripeti l'operazione. Se invece il diario è proprio di questo file e il "
               "file è giusto così, il diario si può cancellare.";
    case TOtherJournal::TKind::Moved:
        break;
    }
    return there + "del file " + Quoted(other.Rom) +
           ", che ha gli stessi numeri di questo file: se questo file è stato spostato o rinominato dopo "
           "l'interruzione, rimettilo in " +
           Quoted(other.Rom) +
           " e ripeti l'operazione; altrimenti il diario non lo riguarda e non è stato né usato "
           "né tolto.";
}

std::string SetAsideNotice(bool examined, const std::string& why, const std::string& journal)
{
    if (examined)
        return why + ". Il prossimo ripuntamento metterà da parte il diario senza toccare il file.";
    return why + ": i byte di prima non sono stati rimessi nel file e il diario è stato messo da parte in " +
           Quoted(journal) + ".";
}

std::string LeftoverNotice(const TRecovery& recovery)
{
    const bool examined = recovery.Examined;
    switch (recovery.What) {
    case TLeftover::Restored:
        return examined ? msg::kInterruptedRunPending : msg::kInterruptedRunUndone;
    case TLeftover::SetAside:
        if (examined)
            return "Nella cartella di Korvath c'è il diario di un ripuntamento interrotto che non corrisponde a questo "
                   "file com'è ora: non è un ripuntamento interrotto di questo file. Il prossimo ripuntamento metterà "
                   "da parte il diario senza toccare il file.";
        return "Il diario di un ripuntamento interrotto non corrisponde a questo file com'è ora (il file è stato "
               "sostituito o modificato dopo l'interruzione): i byte di prima non sono stati rimessi nel file e il "
               "diario è stato messo da parte in " +
               Quoted(recovery.Journal) + ".";
    case TLeftover::Garbled:
        return SetAsideNotice(examined,
                              "Il diario di un ripuntamento interrotto di questo file corrisponde al suo testo, ma "
                              "alcune parole dei puntatori non hanno né i byte di prima né quelli nuovi (sono state "
                              "modificate dopo l'interruzione, o il disco le ha scritte male quando è mancata la "
                              "corrente)",
                              recovery.Journal);
    case TLeftover::Damaged:
        return SetAsideNotice(examined,
                              "Il diario di un ripuntamento interrotto di questo file è danneggiato (i suoi conti non "
                              "tornano). Se il ripuntamento fu interrotto mentre scriveva il diario, il file non era "
                              "ancora stato toccato; altrimenti il file può essere scritto a metà: conviene "
                              "controllarlo, o ripartire da una copia",
                              recovery.Journal);
    case TLeftover::OtherVersion:
        return SetAsideNotice(examined,
                              "Il diario di un ripuntamento interrotto di questo file è in un formato che questa "
                              "versione di Korvath non conosce (forse di una versione più recente, che può usarlo)",
                              recovery.Journal);
    case TLeftover::LengthChanged: {
        const std::string lengths =
            "da " + std::to_string(recovery.JournalRomSize) + " a " + std::to_string(recovery.RomSize) + " byte";
        if (examined)
            return "Un ripuntamento precedente di questo file era stato interrotto, ma poi la lunghezza del file è "
                   "cambiata (" +
                   lengths +
                   "): i byte di prima non possono essere rimessi. Il prossimo ripuntamento metterà da parte il diario "
                   "senza toccare il file.";
        return "Un ripuntamento precedente di questo file era stato interrotto, ma poi la lunghezza del file è "
               "cambiata (" +
               lengths + "): i byte di prima non sono stati rimessi e il diario è stato messo da parte in " +
               Quoted(recovery.Journal) + ".";
    }
    default:
        return {};
    }
}

} // namespace

std::string TRecovery::Notice() const
{
    std::string notice = LeftoverNotice(*this);
    for (const TOtherJournal& other : Others)
        notice += (notice.empty() ? "" : "\n\n") + OtherNotice(other);
    return notice;
}

std::vector<TJournalEntry> ListJournals()
{
    std::vector<TJournalEntry> entries;
    const std::unique_ptr<os::TStateFolder> folder = os::TStateFolder::OpenExisting();
    if (!folder)
        return entries;
    for (const std::string& name : folder->Names()) {
        const std::optional<TName> parsed = ParseName(name);
        if (!parsed)
            continue;
        TJournalEntry entry;
        entry.Journal = folder->PathOf(name);
        entry.SetAside = parsed->setAside;
        os::Handle handle = os::kNoHandle;
        try {
            handle = folder->OpenJournal(name);
        } catch (const ERomError& error) {
            entry.Fate = std::string("non è stato letto: ") + error.what();
            entries.push_back(std::move(entry));
            continue;
        }
        if (handle == os::kNoHandle) {
            entry.Fate = "in uso da un altro programma Korvath in questo momento";
            entries.push_back(std::move(entry));
            continue;
        }
        TRecord record;
        {
            TFound found(*folder, name, handle);
            entry.Size = os::SizeOf(handle);
            record = found.Read();
        }
        if (record.complete()) {
            entry.Rom = RomPathOf(record);
            entry.Written = record.written;
        }
        if (entry.SetAside) {
            entry.Fate = "messo da parte: serve solo se il suo file risultasse ancora scritto a metà da quel "
                         "ripuntamento";
        } else if (record.state == TRead::Short) {
            entry.Fate = "incompleto: il ripuntamento fu interrotto mentre lo scriveva, prima di toccare il file; il "
                         "prossimo ripuntamento del suo file lo toglierà";
        } else if (record.state == TRead::Damaged) {
            entry.Fate = "danneggiato: il prossimo ripuntamento del suo file lo metterà da parte senza toccare il file";
        } else if (record.state == TRead::OtherVersion) {
            entry.Fate = "in un formato che questa versione di Korvath non conosce: il prossimo ripuntamento del suo "
                         "file lo metterà da parte senza toccare il file";
        } else {
            entry.Fate = FateOf(entry);
        }
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const TJournalEntry& a, const TJournalEntry& b) { return a.Journal < b.Journal; });
    return entries;
}

} // namespace korvath
