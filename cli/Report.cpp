#include "Report.h"

#include "Exception.h"
#include "Messages.h"
#include "Offsets.h"
#include "PointerSlots.h"

namespace korvath::cli {

namespace {

std::string CloseWarningText(const TRunOutcome& outcome)
{
    if (outcome.CloseError.empty())
        return {};
    return "la chiusura del file ha segnalato un errore (" + outcome.CloseError +
           "), ma i nuovi puntatori erano già stati scritti e salvati sul disco";
}

} // namespace

std::string Dump(const nlohmann::json& value)
{
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string WordHex(const std::array<std::uint8_t, 4>& bytes)
{
    return HexWord(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24));
}

TJsonList::TJsonList(std::ostream& out, const char* name) : out_(out)
{
    out_ << "{\n  \"" << name << "\": [";
}

std::ostream& TJsonList::Next()
{
    out_ << (empty_ ? "\n" : ",\n") << "    ";
    empty_ = false;
    return out_;
}

void TJsonList::Finish(const nlohmann::json& fields)
{
    out_ << (empty_ ? "]" : "\n  ]") << ",\n" << Dump(fields).substr(2) << '\n';
}

nlohmann::json Fields(const char* operation, const std::string& file, const TRunOutcome& outcome)
{
    nlohmann::json fields = {{"operation", operation}, {"file", file}, {"written", outcome.Written}};
    if (outcome.Recovered)
        fields["recovered"] = true;
    if (!outcome.SetAside.empty())
        fields["journal_set_aside"] = outcome.SetAside;
    if (const std::string warning = CloseWarningText(outcome); !warning.empty())
        fields["warning"] = warning;
    return fields;
}

std::optional<std::array<std::int32_t, 3>> Offsets(const std::array<std::string, 3>& fields, std::ostream& err)
{
    try {
        return ParseOffsetFields(fields, [&err](const std::string& message) { err << message << '\n'; });
    } catch (const EConvertError& error) {
        err << error.what() << ".\n";
        return std::nullopt;
    }
}

int ReportFailed(const std::exception& error, bool written, std::ostream& err)
{
    err << "Errore: impossibile completare il resoconto (" << error.what() << ")";
    if (written)
        err << "; il ripuntamento in sé è riuscito e il file è stato scritto";
    err << ".\n";
    return kReportFailed;
}

int RunFailed(const char* operation, const std::string& file, const TRunOutcome& outcome, bool json, std::ostream& out,
              std::ostream& err, const nlohmann::json& extra)
{
    err << msg::kRebuildFailed << ' ' << outcome.Error << '\n';
    if (!outcome.Written)
        err << "Nulla è stato scritto.\n";
    else if (outcome.Recovered && !outcome.Damaged)
        err << msg::kRecoveredBeforeFailure << '\n';
    if (outcome.WrongImage)
        err << outcome.ForceHint << '\n';
    if (outcome.Refused)
        err << "Se sei sicuro che lì vadano i puntatori del blocco, ripeti con --force.\n";
    if (json) {
        nlohmann::json result = Fields(operation, file, outcome);
        result["error"] = outcome.Error;
        if (outcome.Refused)
            result["refused"] = outcome.Refused->Name();
        else if (outcome.Damaged)
            result["damaged"] = true;
        result.update(extra);
        out << Dump(result) << '\n';
    }
    return outcome.Damaged ? kFileMayBeDamaged : outcome.Recovered ? kFailedAfterRecovery : kOperationFailed;
}

int ReadRom(const char* operation, const std::string& file, bool json, const char* failed, std::ostream& out,
            std::ostream& err, const std::function<void(TRomFile&)>& read)
{
    try {
        TRomFile rom;
        TErrObserver observer(err);
        TRunOutcome opened;
        OpenRom(rom, file, TRunMode::Check, observer, opened);
        if (opened.Interrupted) {
            rom.Close();
            return InterruptedRunPending(operation, file, json, out, err);
        }
        read(rom);
        rom.Close();
    } catch (const std::exception& error) {
        err << failed << ' ' << error.what() << '\n';
        if (json) {
            nlohmann::json result = Fields(operation, file, {});
            result["error"] = error.what();
            out << Dump(result) << '\n';
        }
        return kOperationFailed;
    }
    return kSuccess;
}

int InterruptedRunPending(const char* operation, const std::string& file, bool json, std::ostream& out,
                          std::ostream& err)
{
    err << msg::kInterruptedRunPending << '\n';
    if (json)
        out << Dump({{"operation", operation},
                     {"file", file},
                     {"check", true},
                     {"interrupted", true},
                     {"written", false},
                     {"error", msg::kInterruptedRunPending}})
            << '\n';
    return kOperationFailed;
}

void SlotsLeftWarning(const TRebuildPlan& plan, bool check, std::ostream& err)
{
    if (SlotsLeft(plan) > 0)
        err << "Attenzione: " << SlotsLeft(plan) << " dei " << PointerSlots.Size
            << " posti dei dialoghi non hanno un terminatore nel testo: i loro puntatori "
            << (check ? "resterebbero" : "sono rimasti") << " quelli di prima.\n";
}

std::string CloseWarning(const TRunOutcome& outcome, std::ostream& err)
{
    const std::string warning = CloseWarningText(outcome);
    if (!warning.empty())
        err << "Attenzione: " << warning << ".\n";
    return warning;
}

} // namespace korvath::cli
