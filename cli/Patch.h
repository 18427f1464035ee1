// The "patch" command: BPS patches made from a clean image and a translated
// one, applied to a clean image, or checked against one.
#pragma once

#include "Command.h"

namespace korvath::cli {

// The subcommands, as the usage errors list them.
inline constexpr const char* kPatchCommands = "i comandi di patch sono crea, applica e verifica";

} // namespace korvath::cli
