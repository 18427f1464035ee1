// espandi: the image made 8, 16 or 32 MiB long, padded with FF, under a
// journal that a cut run's recovery uses to cut it back.
#include "Cli.h"
#include "Command.h"
#include "Messages.h"
#include "Report.h"

#include <CLI/CLI.hpp>

namespace korvath::cli {

namespace {

// Turns one length argument into a byte count and has RunOnRom carry out PlanEnlarge's plan in
// write mode. The verdict passes through Say first, which may end the run with an exit code of its
// own; only then is the outcome told here, as JSON or as a sentence.
class TEnlargeCommand : public TCommand {
public:
    void Setup(CLI::App& command) override
    {
        command.add_option("MIB", mib_, "La nuova lunghezza in MiB: 8, 16 o 32")->required();
    }

    int Execute(std::ostream& out, std::ostream& err) override
    {
        std::int64_t size = 0;
        // Compared as text, so only these three exact spellings pass ("08" is refused) and
        // std::stoll can't fail on them. "16" gives 16 * kMiB.
        if (mib_ == "8" || mib_ == "16" || mib_ == "32") {
            size = std::stoll(mib_) * kMiB;
        } else {
            err << "Uso errato: la nuova lunghezza va data in MiB: 8, 16 o 32 (non \"" << mib_
                << "\")\nProva: korvath-cli " << Row().Name << " --help\n";
            return kUsageError;
        }
        std::int64_t before = 0;
        TErrObserver observer(err);
        const TVerdict verdict = RunOnRom(
            rom_, TRunMode::Write,
            [&](TRomFile& rom) {
                // Read before the plan is made, so the report can give the length the image had at
                // the start.
                before = rom.Size();
                return PlanEnlarge(rom, size);
            },
            observer);
        const TRunReport report{Row().Name, msg::TOperation::Enlarge, rom_, json_};
        // A code from Say ends the command here; without one, the run went well enough to be
        // reported below.
        if (const auto code = Say(report, verdict, out, err))
            return *code;
        try {
            if (json_) {
                nlohmann::json fields = Fields(report, verdict);
                fields["old_size"] = before;
                fields["size"] = size;
                out << Dump(fields) << '\n';
            } else if (verdict.Kind == TVerdictKind::NothingToDo) {
                // An image already of this length is a success too, with exit code 0.
                out << "L'immagine è già di " << mib_ << " MiB (" << size << " byte): nulla da fare.\n";
            } else {
                out << msg::kRebuildSucceeded << " L'immagine è passata da " << before << " a " << size << " byte ("
                    << mib_ << " MiB); i byte aggiunti sono FF.\n";
            }
        } catch (const std::exception& error) {
            // The run on the ROM is over by now, so a failure here concerns the report alone;
            // verdict.Written is passed on to say whether the file was changed.
            return ReportFailed(error, verdict.Written, err, msg::TOperation::Enlarge);
        }
        return kSuccess;
    }

private:
    std::string mib_;
};

} // namespace

std::unique_ptr<TCommand> MakeEnlargeCommand()
{
    return std::make_unique<TEnlargeCommand>();
}

} // namespace korvath::cli
