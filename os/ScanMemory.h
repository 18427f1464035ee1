// Memory that a whole-file scan reads its windows into.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvath::os {

// At least size bytes (size > 0) for a scan to read a file through, the same
// memory for every call from one thread while it is large enough: one scan
// of a thread uses it at a time. Its bytes are what the scan before left
// there (00 at first). On Linux it is a huge page of 2 MiB where the system
// gives one (else pages made present in one system call), kept until the
// process ends: on a virtual machine, a fault for each 4 KiB page of a new
// buffer as it is first touched, and unmapping it after the scan, cost about
// as much as reading the megabytes it is there for.
// Throws std::bad_alloc.
std::uint8_t* ScanMemory(std::size_t size);

} // namespace korvath::os
