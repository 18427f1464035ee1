// range: any other block of text, with one or more copies of its table.
#include "Command.h"
#include "RebuildCommand.h"
#include "Report.h"

#include <CLI/CLI.hpp>

namespace korvath::cli {

namespace {

// Setup binds the arguments as text, Prepare turns them into offsets, and Plan uses only those.
// Prepare must therefore have returned true before Plan runs.
class TRangeCommand : public TRebuildCommand {
public:
    void Setup(CLI::App& command) override
    {
        command.add_option("INIZIO", start_, "Il primo byte del blocco, es. 0x1A0000")->required();
        command.add_option("FINE", end_, "L'ultimo byte del blocco, compreso")->required();
        command.add_option("PUNTATORI", pointers_, "Dove va il primo puntatore, es. 0x1B0000")->required();
        command
            .add_option("COPIE", copies_,
                        "Altre copie della stessa tabella: ognuna riceve gli stessi puntatori, tutte o nessuna")
            ->option_text("...");
        AddBefore(command, "La tabella può allora portare ancora lì, nell'ordine delle stringhe", before_);
    }

protected:
    bool Prepare(std::ostream& err) override
    {
        const auto parsed = Offsets({start_, end_, pointers_}, {"INIZIO", "FINE", "PUNTATORI"}, err);
        if (!parsed)
            return false;
        offsets_ = *parsed;
        // The table at PUNTATORI goes first and the copies are appended after it; the assignment
        // also drops whatever an earlier call left.
        tables_ = {offsets_[2]};
        for (const std::string& copy : copies_) {
            // Each copy is checked together with the block's own bounds, as PUNTATORI was, but
            // under the name COPIE. Only the third value is new, so only that one is kept.
            const auto another = Offsets({start_, end_, copy}, {"INIZIO", "FINE", "COPIE"}, err);
            if (!another)
                return false;
            tables_.push_back((*another)[2]);
        }
        // Empty when --prima was not given, and place_ then stays without a value. Otherwise two
        // texts are expected, the old start and the old end; "0x0" merely fills the third place,
        // which has no name and whose result is ignored.
        if (!before_.empty()) {
            // Checked as INIZIO and FINE are.
            const auto place = Offsets({before_[0], before_[1], "0x0"},
                                       {"VECCHIO_INIZIO di --prima", "VECCHIA_FINE di --prima", nullptr}, err);
            if (!place)
                return false;
            place_ = TTextRange{(*place)[0], (*place)[1]};
        }
        return true;
    }
    TChange Plan(TRomFile& rom) override
    {
        // With force_ the plan is made under TGuard::Force instead of TGuard::Check. All tables go
        // into one call, so they receive the same pointers together.
        return ChangeOf(PlanRange(rom, offsets_[0], offsets_[1], tables_, TDetail::Summary,
                                  force_ ? TGuard::Force : TGuard::Check, place_));
    }

private:
    std::string start_ = "0x";
    std::string end_ = "0x";
    std::string pointers_ = "0x";
    std::vector<std::string> copies_; // further PUNTATORI: copies of one table
    std::array<std::int32_t, 3> offsets_{};
    std::vector<std::int32_t> tables_;
    std::vector<std::string> before_; // --prima: where the block's text lay
    std::optional<TTextRange> place_;
};

} // namespace

std::unique_ptr<TCommand> MakeRangeCommand()
{
    return std::make_unique<TRangeCommand>();
}

} // namespace korvath::cli
