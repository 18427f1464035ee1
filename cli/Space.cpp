// spazio: the image's free space, runs of FF or 00 bytes, longest first.
// Reads only.
#include "Cli.h"
#include "Command.h"
#include "FreeSpace.h"
#include "Offsets.h"
#include "Report.h"

#include <CLI/CLI.hpp>

namespace korvath::cli {

namespace {

// The scan runs inside the callback handed to ReadOnly() and just fills space. Printing waits
// until ReadOnly() has returned kSuccess, so a run that fails returns its code without starting a
// listing.
class TSpaceCommand : public TCommand {
public:
    void Setup(CLI::App& command) override
    {
        // The range includes both ends, so 1 is the shortest length let through and 2 to the power
        // of 40 the longest; zero or a negative number given by the user does not reach
        // FindFreeSpace().
        command.add_option("--min", min_, "Il tratto più corto da elencare, in byte (256 se non detto)")
            ->check(CLI::Range(std::int64_t{1}, std::int64_t{1} << 40))
            ->option_text("N");
        OnBadValue("--min", "l'opzione --min vuole un numero di byte, almeno 1");
    }

    int Execute(std::ostream& out, std::ostream& err) override
    {
        TFreeSpace space;
        TRunReport report{Row().Name, msg::TOperation::Space, rom_, json_};
        report.ReadOnly = true;
        if (const int code = ReadOnly(
                report, [&](TRomFile& rom) { space = FindFreeSpace(rom, min_); }, out, err);
            code != kSuccess)
            return code;
        try {
            Report(report, space, out);
        } catch (const std::exception& error) {
            // The false says that nothing was written: this command leaves the image as it is,
            // even when printing fails halfway.
            return ReportFailed(error, false, err);
        }
        return kSuccess;
    }

private:
    void Report(const TRunReport& report, const TFreeSpace& space, std::ostream& out) const
    {
        if (json_) {
            nlohmann::json fields = Fields(report, {});
            fields["size"] = space.FileSize;
            fields["min"] = min_;
            // The runs go to the stream one at a time instead of being gathered in fields, which
            // spares a second copy of a long list. Finish() comes last, with the fields set above.
            TJsonList runs(out, "runs");
            for (const TFreeRun& run : space.Runs)
                runs.Next() << "{\n      \"byte\": \"" << (run.Byte == 0 ? "00" : "FF") << "\",\n      \"end\": \""
                            << HexOffset(run.Last) << "\",\n      \"length\": " << run.Length()
                            << ",\n      \"start\": \"" << HexOffset(run.First) << "\"\n    }";
            runs.Finish(fields);
            return;
        }
        out << "Immagine di " << space.FileSize << " byte (" << HexOffset(space.FileSize) << ").\n";
        if (space.Runs.empty()) {
            out << "Nessun tratto di almeno " << min_ << " byte FF o 00.\n";
            return;
        }
        out << "Spazio libero, dal tratto più lungo (almeno " << min_ << " byte):\n";
        for (const TFreeRun& run : space.Runs)
            out << HexOffset(run.First) << '-' << HexOffset(run.Last) << ": " << run.Length() << " byte "
                << (run.Byte == 0 ? "00" : "FF") << '\n';
    }

    // Keeps this default when --min is absent, since the parser stores a value only for an option
    // that was given.
    std::int64_t min_ = kDefaultFreeRun;
};

} // namespace

std::unique_ptr<TCommand> MakeSpaceCommand()
{
    return std::make_unique<TSpaceCommand>();
}

} // namespace korvath::cli
