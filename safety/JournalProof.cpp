#include "JournalRecord.h"

#include <algorithm>
#include <cstring>

namespace korvath::journal {

namespace {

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

} // namespace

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

} // namespace korvath::journal
