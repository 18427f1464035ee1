// Feeds the patch reader patches whose checksums are put right where the
// input asks, so that the actions themselves are explored, and checks it
// against the tests' own reader: the same target, or a refusal by both.
//
// Input: a flags byte (bit 0: the patch's own CRC-32 put right; bit 1: the
// source's; bit 2: the target's, as the tests' reader makes it; bits 3-7:
// the source's length), then the patch without its footer. The source is
// the patch's first bytes repeated, so that actions that copy it find
// something.
#include "Bps.h"
#include "BpsReference.h"
#include "TestFiles.h"

#include <algorithm>
#include <cstdlib>

using namespace korvath;
using namespace korvath::test;

namespace {

void Put(Bytes& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes WithFooter(const Bytes& body, std::uint32_t sourceCrc, std::uint32_t targetCrc, bool ownCrc)
{
    Bytes patch = body;
    Put(patch, sourceCrc);
    Put(patch, targetCrc);
    Put(patch, ownCrc ? test::bps::BitwiseCrc(patch) : 0x12345678);
    return patch;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t flags = data[0];
    const Bytes body(data + 1, data + size);
    Bytes source(flags >> 3);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = body.empty() ? 0 : body[i % body.size()];
    const std::uint32_t sourceCrc = (flags & 2) != 0 ? test::bps::BitwiseCrc(source) : 0;
    const bool ownCrc = (flags & 1) != 0;
    std::uint32_t targetCrc = 0;
    if ((flags & 4) != 0)
        if (const auto made = test::bps::Read(WithFooter(body, sourceCrc, 0, ownCrc), source, false))
            targetCrc = test::bps::BitwiseCrc(made->Target);
    const Bytes patch = WithFooter(body, sourceCrc, targetCrc, ownCrc);

    const std::optional<test::bps::Patch> expected = test::bps::Read(patch, source);
    // From a separate source, then in the source's own buffer.
    for (const bool inPlace : {false, true}) {
        try {
            korvath::bps::TMemoryInput input(patch);
            korvath::bps::TBuffer own(source.size(), source.size() + (flags & 0x18));
            std::copy(source.begin(), source.end(), own.Data());
            const korvath::bps::TBuffer target =
                inPlace ? korvath::bps::ApplyPatch(std::move(own), input) : korvath::bps::ApplyPatch(source, input);
            if (!expected || expected->Target != Bytes(target.Data(), target.Data() + target.Size()))
                std::abort();
        } catch (const korvath::bps::EBadPatch&) {
            if (expected)
                std::abort();
        } catch (const korvath::bps::ENotThePatchSource&) {
            if (expected)
                std::abort();
        }
    }
    return 0;
}
