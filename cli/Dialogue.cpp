// dialogue: the dialogue's 2602 slots, from the text of the fixed range or
// of the range given with --testo.
#include "Command.h"
#include "RebuildCommand.h"
#include "Report.h"

#include <CLI/CLI.hpp>

namespace korvath::cli {

namespace {

class TDialogueCommand : public TRebuildCommand {
public:
    void Setup(CLI::App& command) override
    {
        AddOffsetPair(command, "--testo", text_,
                      "Dove sta ora il testo dei dialoghi, se non al suo posto: INIZIO FINE (es. 0xC00000 0xC1A3F0)",
                      "INIZIO FINE");
    }

protected:
    bool Prepare(std::ostream& err) override
    {
        if (text_.empty())
            return true;
        // Checked as the range's INIZIO and FINE are.
        const auto parsed =
            Offsets({text_[0], text_[1], "0x0"}, {"INIZIO di --testo", "FINE di --testo", nullptr}, err);
        if (!parsed)
            return false;
        range_ = TTextRange{(*parsed)[0], (*parsed)[1]};
        return true;
    }
    TChange Plan(TRomFile& rom) override { return ChangeOf(PlanDialogue(rom, force_, {}, TDetail::Summary, range_)); }
    bool Slots() const override { return true; }

private:
    std::vector<std::string> text_;
    TTextRange range_ = kDialogueText;
};

} // namespace

std::unique_ptr<TCommand> MakeDialogueCommand()
{
    return std::make_unique<TDialogueCommand>();
}

} // namespace korvath::cli
