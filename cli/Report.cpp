/*
 * Turns the outcome of a run into what the user sees: lines on standard error, JSON on standard
 * output and an exit code. Say is the centre: it tells a failure whole and returns its code, or
 * returns nothing on success so that the command can report the change. Fields supplies the JSON
 * members common to successes and failures, while TJsonList streams a long list ahead of them.
 * Texts from the core pass through CommandLineWords before they are shown as reasons or problems.
 */
#include "Report.h"

#include "Exception.h"
#include "Messages.h"
#include "Offsets.h"
#include "PointerSlots.h"

namespace korvath::cli {

namespace {

std::string CloseWarningText(const TRunReport& report, const TVerdict& verdict)
{
    // An empty text means no warning; both Fields and Say test for that.
    if (verdict.Kind != TVerdictKind::DoneCloseFailed)
        return {};
    return msg::WrittenBeforeCloseFailed(report.Words, verdict.Reason);
}

// A cut run part-wrote the file, and this command did not write.
int SayCutRunWaits(const TRunReport& report, std::ostream& out, std::ostream& err)
{
    const char* const pending = report.ReadOnly ? msg::kInterruptedRunPendingRead : msg::kInterruptedRunPending;
    err << pending << '\n';
    if (report.Json)
        out << Dump({{"operation", report.Operation},
                     {"file", report.File},
                     {"check", true},
                     {"interrupted", true},
                     {"written", false},
                     {"error", pending}})
            << '\n';
    return kOperationFailed;
}

} // namespace

std::string Dump(const nlohmann::json& value)
{
    // Indents by two and leaves non-ASCII characters unescaped. The replace handler matters: the
    // default one throws on invalid UTF-8, and a file name could then break the report.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string WordHex(const std::array<std::uint8_t, 4>& bytes)
{
    // The lowest byte comes first: 78 56 34 12 gives the word 0x12345678. The last byte is widened
    // to unsigned before the shift, since 0x80 or more moved up by 24 would not fit a signed int.
    return HexWord(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24));
}

TJsonList::TJsonList(std::ostream& out, const char* name) : out_(out)
{
    // Opens the object and the list at once, and Finish closes both, so the output is valid JSON
    // only if Finish is reached.
    out_ << "{\n  \"" << name << "\": [";
}

std::ostream& TJsonList::Next()
{
    // The comma is written before each item but the first, so no item needs to know whether it is
    // the last.
    out_ << (empty_ ? "\n" : ",\n") << "    ";
    empty_ = false;
    return out_;
}

void TJsonList::Finish(const nlohmann::json& fields)
{
    // Dump(fields) begins with "{" and a line break. Dropping those two characters lets the fields
    // continue the object already open, and their closing brace ends it. The fields must not be
    // empty: "{}" would lose its brace too.
    out_ << (empty_ ? "]" : "\n  ]") << ",\n" << Dump(fields).substr(2) << '\n';
}

nlohmann::json Fields(const TRunReport& report, const TVerdict& verdict)
{
    nlohmann::json fields = {{"operation", report.Operation}, {"file", report.File}, {"written", verdict.Written}};
    // The optional members appear only when they apply, so a plain run shows just operation, file
    // and written.
    if (verdict.Recovered)
        fields["recovered"] = true;
    if (!verdict.SetAside.empty())
        fields["journal_set_aside"] = verdict.SetAside;
    if (const std::string warning = CloseWarningText(report, verdict); !warning.empty())
        fields["warning"] = warning;
    return fields;
}

std::string CommandLineWords(std::string text)
{
    // Matched by position with the first three entries of kOffsetFieldNames, so the two lists must
    // keep the same order.
    static constexpr std::array<const char*, 3> kArguments = {"INIZIO", "FINE", "PUNTATORI"};
    for (std::size_t i = 0; i < kArguments.size(); ++i) {
        const std::string field = kOffsetFieldNames[i];
        // The search resumes at the start of the replaced text, so an argument name must not
        // contain the field name it replaces, or the loop would not end.
        for (std::size_t at = text.find(field); at != std::string::npos; at = text.find(field, at))
            text.replace(at, field.size(), kArguments[i]);
    }
    return text;
}

int ReportFailed(const std::exception& error, bool written, std::ostream& err, msg::TOperation operation)
{
    err << "Errore: impossibile completare il resoconto (" << error.what() << ")";
    // Without this clause, a failure of the report could be taken for a failure of the run,
    // although the file has changed.
    if (written)
        err << "; " << msg::Words(operation).Subject << " in sé è riuscito e il file è stato scritto";
    err << ".\n";
    return kReportFailed;
}

void TForceObserver::Planned(const TChange& change)
{
    std::string subject = msg::Words(operation_).Subject;
    // Capitalises by ASCII arithmetic: 'l' becomes 'L'. The subject must begin with a plain letter
    // from a to z.
    subject[0] = static_cast<char>(subject[0] - 'a' + 'A');
    for (const TRebuildPlan& plan : change.Plans)
        for (const auto& verdict : plan.Overridden)
            err_ << "Attenzione: --force: " << CommandLineWords(verdict->Reason()) << ". " << subject << ' '
                 << (check_ ? "la scriverebbe" : "l'ha scritta") << " lo stesso.\n";
}

std::optional<int> Say(const TRunReport& report, const TVerdict& verdict, std::ostream& out, std::ostream& err)
{
    if (verdict.Succeeded()) {
        if (const std::string warning = CloseWarningText(report, verdict); !warning.empty())
            err << "Attenzione: " << warning << ".\n";
        return std::nullopt;
    }
    // Handled apart from the other failures because it has its own text and its own JSON, and the
    // hints below do not apply to it.
    if (verdict.Kind == TVerdictKind::CutRunWaits)
        return SayCutRunWaits(report, out, err);
    const msg::TOperationWords& words = msg::Words(report.Words);
    // Without a list of problems the single reason is told; otherwise each problem gets a line of
    // its own under the refusal.
    if (verdict.Problems.empty()) {
        err << words.Failed << ' ' << msg::Sentence(CommandLineWords(verdict.Reason)) << '\n';
    } else {
        err << words.Failed << ' ' << words.Refused << '\n';
        for (const std::string& problem : verdict.Problems)
            err << "- " << msg::Sentence(CommandLineWords(problem)) << '\n';
    }
    // What reached the file: a command that only reads never writes.
    if (!report.ReadOnly && !verdict.Written)
        err << msg::kNothingWritten << '\n';
    else if (!report.ReadOnly && verdict.Recovered && verdict.Kind != TVerdictKind::MayBeDamaged)
        err << msg::RecoveredBeforeFailure(report.Words) << '\n';
    // At most one hint is given, and a wrong image comes first.
    if (verdict.Kind == TVerdictKind::WrongImage)
        err << CommandLineWords(verdict.Hint) << '\n';
    else if (verdict.Guard)
        err << msg::kTableRefusedHint << '\n';
    else if (!verdict.Problems.empty() && verdict.Forcible)
        err << msg::kBuildRefusedHint << '\n';
    if (report.Json) {
        nlohmann::json result = Fields(report, verdict);
        result["error"] = CommandLineWords(verdict.Reason);
        // Adds at most one of refused, problems and damaged. The first push_back turns the missing
        // member into an array.
        if (verdict.Guard)
            result["refused"] = verdict.Guard->Name();
        else if (!verdict.Problems.empty())
            for (const std::string& problem : verdict.Problems)
                result["problems"].push_back(CommandLineWords(problem));
        else if (verdict.Kind == TVerdictKind::MayBeDamaged)
            result["damaged"] = true;
        // Merged last, so a member of Extra replaces one of the same name set above.
        result.update(report.Extra);
        out << Dump(result) << '\n';
    }
    // Possible damage outranks a recovery: a run that has both returns kFileMayBeDamaged.
    if (verdict.Kind == TVerdictKind::MayBeDamaged)
        return kFileMayBeDamaged;
    return verdict.Recovered ? kFailedAfterRecovery : kOperationFailed;
}

int ReadOnly(const TRunReport& report, const TRomReader& read, std::ostream& out, std::ostream& err)
{
    TErrObserver observer(err);
    // Say returns nothing on success, and value_or turns that into kSuccess; any other outcome
    // keeps the code of its failure.
    return Say(report, ReadRom(report.File, read, observer), out, err).value_or(kSuccess);
}

void SlotsLeftWarning(const TRebuildPlan& plan, bool check, std::ostream& err)
{
    if (SlotsLeft(plan) > 0)
        err << "Attenzione: " << SlotsLeft(plan) << " dei " << PointerSlots.Size
            << " posti dei dialoghi non hanno un terminatore nel testo: i loro puntatori "
            << (check ? "resterebbero" : "sono rimasti") << " quelli di prima.\n";
}

} // namespace korvath::cli
