// The "patch" command: BPS patches made from a clean image and a translated
// one, applied to a clean image, or checked against one.
#pragma once

#include "Command.h"
#include "FileHandle.h"

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <utility>

namespace korvath::cli {

struct TMadePatch {
    std::uint64_t Size = 0;
    std::uint32_t Crc32 = 0; // of the patch file's bytes
};

// The CRC-32 as the reports write it: "0x" and eight upper-case hex digits.
std::string CrcText(std::uint32_t value);

// Refuses (ERomError) an output name that leads to one of the inputs, by the
// file's identity, whatever name reaches it.
void RefuseInput(const std::string& output, std::initializer_list<std::pair<os::FileIdentity, std::string>> inputs);

// Makes the patch from the clean image to the translated one (compact, or
// linear: the source's bytes and the target's own only), checks it by
// applying it in memory, and only then writes it (in place at once, never
// half). Throws ERomError.
TMadePatch MakeCheckedPatch(const std::string& clean, const std::string& translated, const std::string& patchFile,
                            const std::string& name, bool linear, std::ostream& err);

} // namespace korvath::cli
