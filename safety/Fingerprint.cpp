/*
 * Computes 128-bit XXH3 fingerprints of bytes, whole or in pieces. A TFingerprinter owns one
 * streaming state: the constructor resets it, Add feeds it and Result reads it. The update routine
 * is chosen once for the whole program, and FingerprintOf takes the same path with a single Add.
 */
#include "Fingerprint.h"

// xxHash's AVX2 kernels are compiled beside its SSE2 ones and chosen when the
// processor has AVX2: the same fingerprint, about twice as fast (not on
// Windows: see Platform.h).
#include "Platform.h"

#if (defined(__x86_64__) || defined(__i386__)) && KORVATH_AVX2_DISPATCH
#define KORVATH_XXH_AVX2 1
#define XXH_DISPATCH_AVX2 1
#define XXH_TARGET_AVX2 __attribute__((target("avx2")))
// The AVX2 kernels access the accumulators as aligned 32-byte vectors, which 64-byte alignment
// satisfies. These macros must come before xxhash.h.
#define XXH_ACC_ALIGN 64
#include <immintrin.h>
#endif
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <new>

namespace korvath {

namespace {

TFingerprint From(XXH128_hash_t hash)
{
    return {hash.low64, hash.high64};
}

using TUpdate = XXH_errorcode (*)(XXH3_state_t*, const void*, std::size_t);

XXH_errorcode UpdatePlain(XXH3_state_t* state, const void* data, std::size_t size)
{
    return XXH3_128bits_update(state, data, size);
}

#ifdef KORVATH_XXH_AVX2
XXH_TARGET_AVX2 XXH_errorcode UpdateAvx2(XXH3_state_t* state, const void* data, std::size_t size)
{
    return XXH3_update(state, static_cast<const xxh_u8*>(data), size, XXH3_accumulate_512_avx2, XXH3_scrambleAcc_avx2);
}
#endif

TUpdate ChooseUpdate()
{
#ifdef KORVATH_XXH_AVX2
    // This runs during static initialisation, when the processor data may not have been filled in
    // yet.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return UpdateAvx2;
#endif
    return UpdatePlain;
}

// Set during static initialisation, so static initialisers in other source files must not rely on
// it.
const TUpdate kUpdate = ChooseUpdate();

} // namespace

struct TFingerprinter::TState {
    XXH3_state_t* state = XXH3_createState();
    TState()
    {
        if (state == nullptr)
            throw std::bad_alloc();
    }
    ~TState() { XXH3_freeState(state); }
    TState(const TState&) = delete;
    TState& operator=(const TState&) = delete;
};

TFingerprinter::TFingerprinter() : state_(std::make_unique<TState>())
{
    XXH3_128bits_reset(state_->state);
}

TFingerprinter::~TFingerprinter() = default;

void TFingerprinter::Add(const void* data, std::size_t size)
{
    // An empty piece leaves the state as it is, so data may be null when size is 0.
    if (size > 0)
        kUpdate(state_->state, data, size);
}

TFingerprint TFingerprinter::Result() const
{
    // The digest does not alter the state, so more bytes can be added after a Result.
    return From(XXH3_128bits_digest(state_->state));
}

TFingerprint FingerprintOf(const void* data, std::size_t size)
{
    TFingerprinter fingerprint;
    fingerprint.Add(data, size);
    return fingerprint.Result();
}

} // namespace korvath
