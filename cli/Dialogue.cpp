// dialogue: the dialogue's 2602 slots, from the text of the fixed range or
// of the range given with --testo.
#include "Command.h"
#include "RebuildCommand.h"

#include <CLI/CLI.hpp>

namespace korvath::cli {

namespace {

class TDialogueCommand : public TRebuildCommand {
public:
    void Setup(CLI::App& command) override
    {
        AddRom(command, "Il file della ROM (.gba)");
        AddOptions(command, "Procede anche se la tabella dei puntatori non sembra quella del gioco");
    }

protected:
    bool Prepare(std::ostream&) override { return true; }
    TChange Plan(TRomFile& rom) override { return {{PlanDialogue(rom, force_, {}, TDetail::Summary)}}; }
    const char* Operation() const override { return "dialogue"; }
    bool Slots() const override { return true; }
};

} // namespace

std::unique_ptr<TCommand> MakeDialogueCommand()
{
    return std::make_unique<TDialogueCommand>();
}

} // namespace korvath::cli
