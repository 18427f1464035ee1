// A second, plain reader and writer of BPS patches for the tests, written
// from the format's description apart from the core's: byte by byte, a
// bitwise CRC-32, every check spelled out. What the core makes is read back
// with it, and the hostile patches the tests need are written with it.
#pragma once

#include "TestFiles.h"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace korvath::test::bps {

// Wide enough for any number a patch may spell, so that overflow shows.
__extension__ typedef unsigned __int128 Wide;

// Bytes that agree with nothing by chance, the same for the same seed.
inline Bytes RandomImage(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

inline std::uint32_t BitwiseCrc(const Bytes& bytes, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

inline std::uint32_t BitwiseCrc(const Bytes& bytes)
{
    return BitwiseCrc(bytes, bytes.size());
}

// What a patch holds, as read.
struct Patch {
    std::uint64_t SourceSize = 0, TargetSize = 0;
    std::string Metadata;
    std::vector<int> Kinds; // of each action, in order
    Bytes Target;
};

// The patch applied to source, or nothing when anything in it is wrong
// (the target's CRC-32 aside, when not checkTarget).
inline std::optional<Patch> Read(const Bytes& patch, const Bytes& source, bool checkTarget = true)
{
    if (patch.size() < 4 + 3 + 12 || patch[0] != 'B' || patch[1] != 'P' || patch[2] != 'S' || patch[3] != '1')
        return std::nullopt;
    const std::size_t end = patch.size() - 12;
    const auto word = [&](std::size_t at) { return static_cast<std::uint32_t>(GetWord(patch, at)); };
    if (BitwiseCrc(patch, patch.size() - 4) != word(end + 8) || BitwiseCrc(source) != word(end))
        return std::nullopt;
    std::size_t at = 4;
    bool ok = true;
    const auto number = [&]() -> std::uint64_t {
        std::uint64_t value = 0;
        Wide wide = 0, shift = 1;
        for (;;) {
            if (at >= end) {
                ok = false;
                return 0;
            }
            const std::uint8_t x = patch[at++];
            wide += (x & 0x7F) * shift;
            if ((x & 0x80) != 0)
                break;
            shift <<= 7;
            wide += shift;
            if (shift > (static_cast<Wide>(1) << 64)) {
                ok = false;
                return 0;
            }
        }
        if (wide > ~std::uint64_t{0})
            ok = false;
        value = static_cast<std::uint64_t>(wide);
        return value;
    };
    Patch result;
    result.SourceSize = number();
    result.TargetSize = number();
    const std::uint64_t metadata = number();
    if (!ok || result.SourceSize != source.size() || result.TargetSize > (64u << 20) || metadata > end - at)
        return std::nullopt;
    result.Metadata.assign(patch.begin() + static_cast<std::ptrdiff_t>(at),
                           patch.begin() + static_cast<std::ptrdiff_t>(at + metadata));
    at += metadata;
    Bytes& target = result.Target;
    std::int64_t sourceCursor = 0, targetCursor = 0;
    while (target.size() < result.TargetSize) {
        const std::uint64_t action = number();
        if (!ok)
            return std::nullopt;
        const int kind = static_cast<int>(action & 3);
        const std::uint64_t length = (action >> 2) + 1;
        result.Kinds.push_back(kind);
        if (length > result.TargetSize - target.size())
            return std::nullopt;
        if (kind == 2 || kind == 3) {
            const std::uint64_t offset = number();
            if (!ok || (offset >> 1) > (1u << 30))
                return std::nullopt;
            const auto distance = static_cast<std::int64_t>(offset >> 1);
            (kind == 2 ? sourceCursor : targetCursor) += (offset & 1) != 0 ? -distance : distance;
        }
        for (std::uint64_t i = 0; i < length; ++i) {
            const std::size_t out = target.size();
            if (kind == 0) {
                if (out >= source.size())
                    return std::nullopt;
                target.push_back(source[out]);
            } else if (kind == 1) {
                if (at >= end)
                    return std::nullopt;
                target.push_back(patch[at++]);
            } else if (kind == 2) {
                if (sourceCursor < 0 || sourceCursor >= static_cast<std::int64_t>(source.size()))
                    return std::nullopt;
                target.push_back(source[static_cast<std::size_t>(sourceCursor++)]);
            } else {
                if (targetCursor < 0 || targetCursor >= static_cast<std::int64_t>(out))
                    return std::nullopt;
                target.push_back(target[static_cast<std::size_t>(targetCursor++)]);
            }
        }
    }
    if (at != end || (checkTarget && BitwiseCrc(target) != word(end + 4)))
        return std::nullopt;
    return result;
}

// Writes patches by hand, right or wrong, with their checksums.
class Writer {
public:
    Writer& Number(std::uint64_t n)
    {
        for (;;) {
            const auto x = static_cast<std::uint8_t>(n & 0x7F);
            n >>= 7;
            if (n == 0) {
                bytes.push_back(0x80 | x);
                return *this;
            }
            bytes.push_back(x);
            --n;
        }
    }
    Writer& Raw(const Bytes& raw)
    {
        bytes.insert(bytes.end(), raw.begin(), raw.end());
        return *this;
    }
    Writer& Header(std::uint64_t source, std::uint64_t target, const std::string& metadata = "")
    {
        Raw({'B', 'P', 'S', '1'}).Number(source).Number(target).Number(metadata.size());
        return Raw(Bytes(metadata.begin(), metadata.end()));
    }
    Writer& Action(int kind, std::uint64_t length) { return Number(((length - 1) << 2) | static_cast<unsigned>(kind)); }
    Writer& Offset(std::int64_t relative)
    {
        const std::uint64_t magnitude = relative < 0 ? static_cast<std::uint64_t>(-relative) : relative;
        return Number((magnitude << 1) | (relative < 0 ? 1 : 0));
    }
    // The three checksums: of the given source and target, and of the patch.
    Bytes Finish(const Bytes& source, const Bytes& target)
    {
        Bytes patch = bytes;
        for (const std::uint32_t crc : {BitwiseCrc(source), BitwiseCrc(target)})
            for (int i = 0; i < 4; ++i)
                patch.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
        const std::uint32_t own = BitwiseCrc(patch);
        for (int i = 0; i < 4; ++i)
            patch.push_back(static_cast<std::uint8_t>(own >> (8 * i)));
        return patch;
    }

    Bytes bytes;
};

} // namespace korvath::test::bps
