#include "JournalRecord.h"

#include "Exception.h"

#include <cstring>
#include <ctime>

namespace korvath::journal {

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
constexpr std::size_t kMaxPath = 64 * 1024;
// More regions than any run writes: a count beyond it is damage.
constexpr std::uint64_t kMaxRegions = 4096;
constexpr std::size_t kSeal = 8 + 16;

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

} // namespace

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

bool KeepsFullPath(const TRecord& record)
{
    return record.version == kVersion || record.version == kVersionFour;
}

TEncoded Encode(const os::FileIdentity& identity, std::int64_t changed, std::int64_t romSize, std::int64_t newSize,
                std::span<const TRebuildPlan* const> regions)
{
    TEncoded encoded;
    // The full path: with the numbers, what tells this file from another.
    const std::string romPath = identity.Path.substr(0, kMaxPath);
    std::vector<std::uint8_t>& header = encoded.Header;
    header.assign(kMagic, kMagic + 8);
    PutNumber(header, kVersion, 4);
    PutNumber(header, kFixedHeader + regions.size() * kRegionHeader + romPath.size(), 4);
    PutNumber(header, identity.Device, 8);
    PutNumber(header, identity.Inode, 8);
    PutNumber(header, identity.InodeHigh, 8);
    PutNumber(header, static_cast<std::uint64_t>(identity.Birth), 8);
    PutNumber(header, static_cast<std::uint64_t>(std::time(nullptr)), 8);
    PutNumber(header, static_cast<std::uint64_t>(changed), 8);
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
    encoded.Parts.emplace_back(header);
    for (const TRebuildPlan* plan : regions) {
        whole.Add(plan->Before.data(), plan->Before.size());
        whole.Add(plan->After.data(), plan->After.size());
        encoded.Parts.emplace_back(plan->Before);
        encoded.Parts.emplace_back(plan->After);
    }
    PutFingerprint(encoded.Trailer, whole.Result());
    encoded.Parts.emplace_back(encoded.Trailer);
    static const std::uint8_t noSeal[kSeal] = {};
    encoded.Parts.emplace_back(noSeal, kSeal);
    for (const std::span<const std::uint8_t>& part : encoded.Parts)
        encoded.SealAt += static_cast<std::int64_t>(part.size());
    encoded.SealAt -= static_cast<std::int64_t>(kSeal);
    return encoded;
}

std::vector<std::uint8_t> EncodeSeal(const std::vector<std::uint8_t>& trailer, std::int64_t changed)
{
    std::vector<std::uint8_t> seal = trailer;
    PutNumber(seal, static_cast<std::uint64_t>(changed), 8);
    PutFingerprint(seal, FingerprintOf(seal.data(), seal.size()));
    seal.erase(seal.begin(), seal.begin() + kTrailer);
    return seal;
}

} // namespace korvath::journal
