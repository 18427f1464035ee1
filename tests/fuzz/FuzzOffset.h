// An offset made from 3 bytes of a fuzzer's input.
#pragma once

#include <cstdint>

namespace korvath::test {

// Small offsets mostly, from -8 to below span - 8, with the sign bit and
// large values reachable.
inline std::int32_t FuzzOffset(const std::uint8_t* data, std::int32_t span)
{
    const auto raw = static_cast<std::int32_t>(data[0] | (data[1] << 8));
    return (data[2] & 0x80) != 0 ? raw | static_cast<std::int32_t>(0x80000000u) : raw % span - 8;
}

} // namespace korvath::test
