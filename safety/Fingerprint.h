// A 128-bit fingerprint of bytes (XXH3): what a journal uses to tell the text
// a run was planned from, and to check that it reads back whole. Not a
// defence against someone who forges bytes on purpose; the journal's folder
// is kept private for that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvath {

struct TFingerprint {
    std::uint64_t Low = 0;
    std::uint64_t High = 0;
    bool operator==(const TFingerprint&) const = default;
};

// The fingerprint of bytes given in pieces: the same as of the pieces joined.
class TFingerprinter {
public:
    TFingerprinter();
    ~TFingerprinter();
    TFingerprinter(const TFingerprinter&) = delete;
    TFingerprinter& operator=(const TFingerprinter&) = delete;

    void Add(const void* data, std::size_t size);
    TFingerprint Result() const;

private:
    struct TState;
    std::unique_ptr<TState> state_;
};

TFingerprint FingerprintOf(const void* data, std::size_t size);

} // namespace korvath
