// What the commands share in telling the user: JSON written as nlohmann lays
// it out, the offset fields checked as the window checks them, a run's
// outcome as lines on standard error, JSON fields and an exit code.
#pragma once

#include "Cli.h"
#include "Run.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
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

// The fields of a report other than its list, as JSON sorts them: the
// operation, the file, whether it was written, and what the run did beside
// its own words.
nlohmann::json Fields(const char* operation, const std::string& file, const TRunOutcome& outcome);

// The offset fields, checked and converted as the window does, its messages
// on standard error; empty when one is not accepted.
std::optional<std::array<std::int32_t, 3>> Offsets(const std::array<std::string, 3>& fields, std::ostream& err);

// Says on standard error that the report could not be completed; the
// operation itself may have written. Returns kReportFailed.
int ReportFailed(const std::exception& error, bool written, std::ostream& err);

// Says on standard error what a run finds of a cut one, as it finds it.
class TErrObserver : public TRunObserver {
public:
    explicit TErrObserver(std::ostream& err) : err_(err) {}
    void Notice(const std::string& text) override { err_ << text << '\n'; }

protected:
    std::ostream& err_;
};

// Says that a run that writes failed: its first line and reason, whether
// anything was written, the hints the failure calls for; with json, the
// object on standard output (extra's fields added). Returns the exit code.
int RunFailed(const char* operation, const std::string& file, const TRunOutcome& outcome, bool json, std::ostream& out,
              std::ostream& err, const nlohmann::json& extra = nlohmann::json::object());

// A command that only reads the ROM: opens it for reading, after the look
// for a cut run that a check makes (a part-written file is refused), and
// calls read on it. A failure is said after failed ("Errore durante ...!!").
// Returns the exit code: kSuccess when read ran to its end.
int ReadRom(const char* operation, const std::string& file, bool json, const char* failed, std::ostream& out,
            std::ostream& err, const std::function<void(TRomFile&)>& read);

// Says that a check found a file part-written by a cut run. Returns the exit code.
int InterruptedRunPending(const char* operation, const std::string& file, bool json, std::ostream& out,
                          std::ostream& err);

// Says on standard error that a written file's close failed after its bytes
// were on disk; the run counts as done. Returns the warning, for the report.
std::string CloseWarning(const TRunOutcome& outcome, std::ostream& err);

// Says on err how many of the dialogue's slots no string end reached, when
// any: their words keep their bytes.
void SlotsLeftWarning(const TRebuildPlan& plan, bool check, std::ostream& err);

} // namespace korvath::cli
