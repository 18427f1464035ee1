// What the commands share in telling the user: JSON written as nlohmann lays
// it out, the offset fields checked as the window checks them, a run's
// outcome as lines on standard error, JSON fields and an exit code.
#pragma once

#include "Cli.h"
#include "Messages.h"
#include "Run.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace korvath::cli {

// File names need not be valid UTF-8: each byte that is not becomes U+FFFD.
std::string Dump(const nlohmann::json& value);

// The four bytes of a word, as the reports write words.
std::string WordHex(const std::array<std::uint8_t, 4>& bytes);

// A JSON report whose list is written as it goes (it can hold millions of
// items, and is never built in memory), laid out as nlohmann's dump(2) lays
// out the same object. The list's name must sort before every other field.
class TJsonList {
public:
    TJsonList(std::ostream& out, const char* name);
    // Starts the next item, at the indent of the list's items.
    std::ostream& Next();
    void Finish(const nlohmann::json& fields);

private:
    std::ostream& out_;
    bool empty_ = true;
};

// What a command is called in its report, and the words its runs are told in.
struct TRunReport {
    const char* Operation;                           // the report's "operation"
    msg::TOperation Words;                           // the words its failures are said in
    std::string File;                                // the ROM
    bool Json = false;                               // whether the report is JSON on standard output
    bool ReadOnly = false;                           // a command that only reads: never says what it wrote
    nlohmann::json Extra = nlohmann::json::object(); // added to a failure's JSON
};

// The fields of a report other than its list, as JSON sorts them: the
// operation, the file, whether it was written, and what the run did beside
// its own words.
nlohmann::json Fields(const TRunReport& report, const TVerdict& verdict);

// A text of the core in the command line's words: the window's fields
// named as the arguments that take their values (INIZIO, FINE, PUNTATORI).
std::string CommandLineWords(std::string text);

// Says on standard error that the report could not be completed; the
// operation itself may have written. Returns kReportFailed.
int ReportFailed(const std::exception& error, bool written, std::ostream& err,
                 msg::TOperation operation = msg::TOperation::Rebuild);

// Says on standard error what a run finds of a cut one, as it finds it.
class TErrObserver : public TRunObserver {
public:
    explicit TErrObserver(std::ostream& err) : err_(err) {}
    void Notice(const std::string& text) override { err_ << text << '\n'; }

protected:
    std::ostream& err_;
};

// Says the verdicts that --force overrode, once planned: what the run (a
// rebuild, or another run that rebuilds pointers) wrote all the same.
class TForceObserver : public TErrObserver {
public:
    TForceObserver(std::ostream& err, bool check, msg::TOperation operation = msg::TOperation::Rebuild)
        : TErrObserver(err), check_(check), operation_(operation)
    {
    }
    void Planned(const TChange& change) override;

private:
    bool check_;
    msg::TOperation operation_;
};

// What the command line says of a verdict, in one place. A verdict that is
// not a success is said whole (its lines on standard error, with JSON its
// object on standard output) and its exit code is returned. A success gets
// here only the words every command gives it (a failed close's warning), and
// nothing is returned: the command reports the change itself.
std::optional<int> Say(const TRunReport& report, const TVerdict& verdict, std::ostream& out, std::ostream& err);

// The read-only road of a command that only reads the ROM (ReadRom): read
// runs on the file unless a cut run part-wrote it; a failure is said (Say).
// Returns the exit code: kSuccess when read ran to its end.
int ReadOnly(const TRunReport& report, const TRomReader& read, std::ostream& out, std::ostream& err);

// Says on err how many of the dialogue's slots no string end reached, when
// any: their words keep their bytes.
void SlotsLeftWarning(const TRebuildPlan& plan, bool check, std::ostream& err);

} // namespace korvath::cli
