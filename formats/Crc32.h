// CRC-32 with the reflected polynomial 0xEDB88320, initial value and final
// XOR 0xFFFFFFFF: the checksum of the BPS patch format (and of ZIP and PNG).
// Our own code; no library is needed for it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvath {

// The CRC-32 of the bytes that gave crc followed by these: start from 0.
// Uses carry-less multiplication where the processor has it.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

// The same, byte tables only: what the fast path is checked against.
std::uint32_t Crc32Portable(std::uint32_t crc, const void* data, std::size_t size);

} // namespace korvath
