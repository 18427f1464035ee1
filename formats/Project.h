// A translation's project file: the ROM, the dialogue and every other block
// with its tables, written by hand in TOML, and the build that rebuilds them
// all in one change of the file.
#pragma once

#include "Exception.h"
#include "Rebuild.h"
#include "Run.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvath {

struct TProjectBlock {
    std::string Name;
    std::int32_t First = 0;
    std::int32_t Last = 0;
    std::vector<std::int32_t> Tables; // the table and its copies
    // Where its text lay before it moved: its table may still lead there.
    std::optional<TTextRange> Before{};
    // Its table guard lifted, for this block alone.
    bool Force = false;
    // The script its text is put back from (resolved like the ROM), empty
    // for none; where that text goes when not in the block's own place; and
    // the length of its records when it is a block of fixed-length entries
    // (then it has no tables), 0 otherwise.
    std::string Script{};
    std::optional<TTextRange> Where{};
    int Fixed = 0;
};

struct TProject {
    std::string Path; // the project file, as given
    std::string Rom;  // the ROM's path: relative ones are taken from the project file's folder
    // The character table file that the scripts go through (resolved like
    // the ROM), empty for none; every script needs it.
    std::string Table{};
    bool Dialogue = false;
    std::optional<TTextRange> DialogueText; // where the dialogue text is now, if not at its place
    // The dialogue's script (resolved like the ROM), empty for none, and
    // where its text goes when not in its own place.
    std::string DialogueScript{};
    std::optional<TTextRange> DialogueWhere{};
    std::vector<TProjectBlock> Blocks;
    // An optional release patch, made after a build that wrote: from the
    // clean image to the built one.
    std::string PatchClean;
    std::string PatchFile;
    std::string PatchName; // written in the patch's metadata; empty for none
};

// A project file that cannot be used: its message names the file, and the
// line and column ("riga N, colonna M") of what is wrong.
class EProjectError : public ERomError {
public:
    using ERomError::ERomError;
};

// Reads and checks the project file; throws EProjectError, or ERomError when
// it cannot be read. Its paths hold no control character; with [patch], the
// clean image is a file other than the ROM, and the patch's name leads to
// neither image, in an existing folder. A script needs the table at the top;
// dove and fissa need a script; [dialoghi] takes testo or script, not both;
// a block with fissa has no puntatori, prima or dove, and a whole number of
// records. The table and the scripts are read by the build, not here.
TProject ReadProject(const std::string& path);
// The same from the file's text (path names it in messages and places a
// relative ROM). Checks that the ROM exists unless told not to.
TProject ParseProject(std::string_view text, const std::string& path, bool checkRom = true);

// The block as a project file's [[blocco]] entry, ready to paste.
std::string BlockEntry(const TProjectBlock& block);

// A build refused before a byte was written: every problem, each naming its
// block ("Dialoghi" for the dialogue).
// Forcible when every problem is a table guard's verdict or the dialogue's
// wrong-image guard.
class EBuildRefused : public ERefused {
public:
    EBuildRefused(std::vector<std::string> problems, bool forcible);
};

// The name the build's reports give the dialogue.
inline constexpr const char* kDialogueName = "Dialoghi";

// Plans every block of the project on the ROM, the dialogue first: all or
// none. Every check passes first (each block's, words of two blocks that
// overlap, a block's words inside another block's text, a block's text over
// the dialogue's, and with [patch] the images the patch reads); else
// EBuildRefused with them all. names gets each plan's name, in the change's
// order.
TChange PlanProject(TRomFile& rom, const TProject& project, TGuard guard, std::vector<std::string>& names);

} // namespace korvath
