// diari: the journals of the state folder, live or set aside, each with the
// file it was written for, when, its length and what the next run on that
// file does with it. Reads only.
#include "Cli.h"
#include "Command.h"
#include "Journal.h"
#include "JournalFs.h"
#include "Report.h"
#include "StateFolder.h"

#include <CLI/CLI.hpp>

#include <ctime>

namespace korvath::cli {

namespace {

// Gives the local date and time, or an empty text when the time is zero, negative or can't be
// converted; both reports take empty as "not recorded". The buffer starts empty for that last
// case, and the 19 characters of the format fit well within its 32.
std::string When(std::int64_t written)
{
    if (written <= 0)
        return {};
    const auto time = static_cast<std::time_t>(written);
    char text[32] = "";
    if (const std::tm* local = std::localtime(&time))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
    return text;
}

// Needs no ROM: it gathers the folder's path and its journals first, then hands both to one of two
// reports that show the same facts, as text or as JSON.
class TJournalsCommand : public TCommand {
public:
    void Setup(CLI::App&) override {}

    int Execute(std::ostream& out, std::ostream& err) override
    {
        std::string folder;
        std::vector<TJournalEntry> entries;
        // Gathering is kept apart from reporting: a failure here returns kOperationFailed before
        // anything has gone to out, while one in the second try counts as a failed report.
        try {
            folder = StateFolderPath();
            entries = ListJournals();
        } catch (const std::exception& error) {
            err << "Errore durante la lettura dei diari!!\n" << msg::Sentence(error.what()) << '\n';
            return kOperationFailed;
        }
        try {
            if (json_)
                ReportJson(folder, entries, out);
            else
                Report(folder, entries, out);
        } catch (const std::exception& error) {
            return ReportFailed(error, false, err);
        }
        return kSuccess;
    }

private:
    static void Report(const std::string& folder, const std::vector<TJournalEntry>& entries, std::ostream& out)
    {
        const std::string where = "nella cartella di Korvath (\"" + os::WithNativeSeparators(folder) + "\")";
        // No journals is a good outcome, not an error: the command still returns kSuccess.
        if (entries.empty()) {
            out << "Nessun diario " << where << ": nessun ripuntamento è rimasto interrotto.\n";
            return;
        }
        out << (entries.size() == 1 ? "Un diario " : std::to_string(entries.size()) + " diari ") << where << ":\n";
        for (const TJournalEntry& entry : entries) {
            out << '\n' << entry.Journal << (entry.SetAside ? " (messo da parte)" : "") << '\n';
            // An empty Rom means that the journal did not yield the file's name; the entry is
            // listed all the same.
            out << "  file: " << (entry.Rom.empty() ? "non si può leggere dal diario" : "\"" + entry.Rom + "\"")
                << '\n';
            const std::string when = When(entry.Written);
            out << "  scritto: " << (when.empty() ? "data non registrata" : when) << '\n';
            out << "  lunghezza: " << entry.Size << " byte\n";
            out << "  " << entry.Fate << '\n';
        }
    }

    void ReportJson(const std::string& folder, const std::vector<TJournalEntry>& entries, std::ostream& out) const
    {
        // Made an array from the start, so that with no journals the field is [] and not null.
        nlohmann::json list = nlohmann::json::array();
        for (const TJournalEntry& entry : entries) {
            nlohmann::json item;
            item["fate"] = entry.Fate;
            item["journal"] = entry.Journal;
            // A default-made json value is null, which keeps an unknown name distinct from a real
            // text; "written" does the same for an unknown date.
            item["rom"] = entry.Rom.empty() ? nlohmann::json() : nlohmann::json(entry.Rom);
            item["set_aside"] = entry.SetAside;
            item["size"] = entry.Size;
            const std::string when = When(entry.Written);
            item["written"] = when.empty() ? nlohmann::json() : nlohmann::json(when);
            list.push_back(std::move(item));
        }
        nlohmann::json report;
        report["folder"] = os::WithNativeSeparators(folder);
        // The list is moved, not copied, so it must not be used after this.
        report["journals"] = std::move(list);
        report["operation"] = Row().Name;
        out << Dump(report) << '\n';
    }
};

} // namespace

std::unique_ptr<TCommand> MakeJournalsCommand()
{
    return std::make_unique<TJournalsCommand>();
}

} // namespace korvath::cli
