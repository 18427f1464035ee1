/*
 * Computes 128-bit XXH3 fingerprints, in one call or piece by piece through TFingerprinter; the
 * same bytes give the same result either way, wherever they are split.
 */
#include "Fingerprint.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <new>

namespace korvath {

namespace {

TFingerprint From(XXH128_hash_t hash)
{
    return {hash.low64, hash.high64};
}

} // namespace

struct TFingerprinter::TState {
    XXH3_state_t* state = XXH3_createState();
    TState()
    {
        if (state == nullptr)
            throw std::bad_alloc();
    }
    ~TState() { XXH3_freeState(state); }
    // A copy would free the same state twice.
    TState(const TState&) = delete;
    TState& operator=(const TState&) = delete;
};

TFingerprinter::TFingerprinter() : state_(std::make_unique<TState>())
{
    // A created state must be reset before its first update.
    XXH3_128bits_reset(state_->state);
}

TFingerprinter::~TFingerprinter() = default;

void TFingerprinter::Add(const void* data, std::size_t size)
{
    if (size > 0)
        XXH3_128bits_update(state_->state, data, size);
}

// The digest leaves the state unchanged, so Add may follow.
TFingerprint TFingerprinter::Result() const
{
    return From(XXH3_128bits_digest(state_->state));
}

TFingerprint FingerprintOf(const void* data, std::size_t size)
{
    return From(XXH3_128bits(data, size));
}

} // namespace korvath
