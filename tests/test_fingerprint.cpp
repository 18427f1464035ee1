// The fingerprint is XXH3's 128-bit hash, whichever of its kernels the
// processor runs, and the same whether the bytes come in one piece or many.
#include "Fingerprint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace korvath;

namespace {

std::vector<std::uint8_t> Pattern(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return bytes;
}

TEST(Fingerprint, KnownValuesInOnePieceAndInMany)
{
    // XXH3_128bits of the pattern's first bytes, from xxHash's own library.
    const struct {
        std::size_t size;
        TFingerprint expected;
    } cases[] = {
        {0, {0x6001c324468d497full, 0x99aa06d3014798d8ull}},
        {1, {0x13e608bc156defedull, 0x22bbb76b211a39baull}},
        {100, {0x0cc97f05750182b2ull, 0x2207ed96998d91f2ull}},
        {240, {0x04e0b5f034bee80bull, 0xad46c1021b076bc7ull}},
        {241, {0x8beadd3a8874fe17ull, 0xac6c3492c3d6b45dull}},
        {1024, {0x9b81661c641c72b1ull, 0x18bc0eaca9a33636ull}},
        {100000, {0x0c056f6fcc340974ull, 0xd9e155dd16e141d0ull}},
        {3 * 1024 * 1024 + 5, {0x20e27ad19d0cb411ull, 0x0f003f3d0e4c7cabull}},
    };
    const std::vector<std::uint8_t> bytes = Pattern(3 * 1024 * 1024 + 5);
    for (const auto& c : cases) {
        EXPECT_EQ(FingerprintOf(bytes.data(), c.size), c.expected) << c.size;
        // In pieces of awkward sizes, as the range scan gives them.
        for (const std::size_t piece :
             {std::size_t{1}, std::size_t{63}, std::size_t{4096 + 17}, std::size_t{1} << 20}) {
            TFingerprinter pieces;
            for (std::size_t at = 0; at < c.size; at += piece)
                pieces.Add(bytes.data() + at, std::min(piece, c.size - at));
            EXPECT_EQ(pieces.Result(), c.expected) << c.size << " in pieces of " << piece;
        }
    }
}

} // namespace
