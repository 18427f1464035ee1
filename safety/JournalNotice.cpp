/*
 * Puts into Italian, for the user, what was found about interrupted runs. TRecovery::Notice
 * describes the journal that recovery dealt with, then adds a paragraph for each other journal it
 * came across. ListJournals walks the state folder and gives each journal a fate. For a journal
 * that can be read and is not set aside, FateOf opens the ROM and examines it to foretell what the
 * next run will do. Both routes share some reason texts, so a change of wording there shows in
 * both.
 */
#include "JournalRecord.h"

#include "Exception.h"
#include "Messages.h"
#include "StateFolder.h"

#include <algorithm>

namespace korvath {

using namespace journal;

namespace {

// Why a journal of this file is set aside, as the run says it and as the
// listing of journals says it: the same reason in both.
constexpr const char* kForeignWhy = "il file è stato sostituito o modificato dopo l'interruzione";
// Starts in lower case and has no full stop, because its users place it after "ma" and add their
// own ending.
constexpr const char* kGarbledWhy =
    "alcune parole dei puntatori non hanno né i byte di prima né quelli nuovi (sono state modificate dopo "
    "l'interruzione, o il disco le ha scritte male quando è mancata la corrente)";
constexpr const char* kSetAsideNext = "il prossimo ripuntamento lo metterà da parte senza toccare il file";

// The length the journal recorded comes first and the length found now second, as in "da 1048576 a
// 2097152 byte".
std::string Lengths(const TRecovery& recovery)
{
    return "da " + std::to_string(recovery.JournalRomSize) + " a " + std::to_string(recovery.RomSize) + " byte";
}

// What the next run on a complete journal's file does with it.
std::string FateOf(const TJournalEntry& entry)
{
    // Failures to open or examine the ROM become the fate text instead of leaving this function,
    // so one unreachable ROM does not stop the listing of the other journals.
    TRomFile rom;
    try {
        os::FileIdentity there;
        // Asked before opening, so that a ROM no longer at its path gets its own answer and is not
        // reported as an open error.
        if (!os::IdentityOf(entry.Rom, there))
            return "il suo file non c'è più in quel percorso: nessun ripuntamento lo userà finché non vi torna";
        rom.Open(entry.Rom, TRomFile::Access::ReadOnly);
    } catch (const ERomError& error) {
        return std::string("il suo file non si può aprire ora (") + error.what() + ")";
    }
    TRecovery found;
    try {
        found = ExamineInterruptedRun(rom);
    } catch (const ERomError& error) {
        return std::string("il suo file non si può esaminare ora (") + error.what() + ")";
    }
    // The examination starts from the ROM, not from this journal, and may settle on a different
    // one. Its verdict applies here only when the journal paths are equal, so both must be spelt
    // the same way.
    if (found.Journal == entry.Journal) {
        switch (found.What) {
        case TLeftover::Restored:
            return "il file è scritto a metà: il prossimo ripuntamento rimetterà i byte di prima e lo toglierà";
        case TLeftover::Untouched:
            return "il file non era ancora stato toccato: il prossimo ripuntamento lo toglierà";
        case TLeftover::Finished:
            return "il file ha già tutti i byte nuovi: il prossimo ripuntamento lo toglierà";
        case TLeftover::Garbled:
            return std::string("corrisponde al testo del file, ma ") + kGarbledWhy + ": " + kSetAsideNext;
        case TLeftover::LengthChanged:
            return "la lunghezza del file è cambiata dopo l'interruzione (" + Lengths(found) + "): " + kSetAsideNext;
        // Any other result for this journal, such as SetAside, means that it does not match the
        // ROM as it is now.
        default:
            return std::string("non corrisponde al file com'è ora: ") + kSetAsideNext;
        }
    }
    // The examination may instead have listed this journal among the others. Only the Unproven
    // kind needs its own explanation; the remaining kinds get the general answer below.
    for (const TOtherJournal& other : found.Others)
        if (other.Journal == entry.Journal && other.Kind == TOtherJournal::TKind::Unproven)
            return std::string("non si può dimostrare che il file ora nel suo percorso sia il suo (gli stessi numeri, "
                               "ma nessuna data di creazione e una data dell'ultimo cambiamento diversa da quella "
                               "registrata): nessun ripuntamento lo toglierà né lo metterà da parte, e rimetterà i "
                               "byte di prima solo in un file che risulti scritto a metà da quel ripuntamento (se quel "
                               "file è proprio il suo ed è giusto così, il diario si può cancellare)");
    return "nel suo percorso c'è ora un altro file: nessun ripuntamento lo userà";
}

// The shared opening ends in a space and each kind completes the sentence, so every continuation
// has to follow on from "un ripuntamento interrotto (...)".
std::string OtherNotice(const TOtherJournal& other)
{
    const std::string there =
        "Nella cartella di Korvath c'è il diario di un ripuntamento interrotto (" + Quoted(other.Journal) + ") ";
    switch (other.Kind) {
    case TOtherJournal::TKind::OtherDrive:
        return there + "di un file che si trovava in questo stesso percorso su un altro disco: questo file non "
                       "risulta scritto a metà da quel ripuntamento, perciò il diario non è stato né usato né tolto.";
    case TOtherJournal::TKind::Replaced:
        return there + "di un altro file che si trovava in questo stesso percorso: non riguarda questo file e non "
                       "è stato né usato né tolto.";
    case TOtherJournal::TKind::Unproven:
        return there +
               "scritto per un file in questo stesso percorso e con gli stessi numeri, ma non si può dimostrare "
               "che sia questo file: il sistema non ne conserva la data di creazione, e la data dell'ultimo "
               "cambiamento del file non è quella registrata nel diario (può essere una copia che sta in questo "
               "percorso su un'altra chiavetta o un altro disco, o il file è stato cambiato dopo "
               "l'interruzione). Questo file non risulta scritto a metà da quel ripuntamento, perciò il diario "
               "non è stato né usato né tolto: se il file di quel ripuntamento è su un altro disco, rimettilo in "
               "questo percorso e ripeti l'operazione. Se invece il diario è proprio di questo file e il "
               "file è giusto così, il diario si può cancellare.";
    // Moved leaves the switch for the return below, the one text that names other.Rom: the user
    // has to know the path where the file must be put back. The switch has no default, so a
    // compiler can warn when a new kind is not handled.
    case TOtherJournal::TKind::Moved:
        break;
    }
    return there + "del file " + Quoted(other.Rom) +
           ", che ha gli stessi numeri di questo file: se questo file è stato spostato o rinominato dopo "
           "l'interruzione, rimettilo in " +
           Quoted(other.Rom) +
           " e ripeti l'operazione; altrimenti il diario non lo riguarda e non è stato né usato "
           "né tolto.";
}

// Expects why to begin a sentence and to lack its full stop, since both endings supply the
// punctuation. After a mere examination the journal is still in its place, so the text speaks of
// the next run and leaves the path out. After a real recovery, journal is the path where it was
// set aside.
std::string SetAsideNotice(bool examined, const std::string& why, const std::string& journal)
{
    if (examined)
        return why + ". Il prossimo ripuntamento metterà da parte il diario senza toccare il file.";
    return why + ": i byte di prima non sono stati rimessi nel file e il diario è stato messo da parte in " +
           Quoted(journal) + ".";
}

// Examined selects the tense throughout: true tells what the next run will do, false what this run
// has already done. A new case needs both wordings, or a user who only looked would read that
// something had been changed.
std::string LeftoverNotice(const TRecovery& recovery)
{
    const bool examined = recovery.Examined;
    switch (recovery.What) {
    case TLeftover::Restored:
        return examined ? msg::kInterruptedRunPending : msg::kInterruptedRunUndone;
    case TLeftover::SetAside:
        if (examined)
            return "Nella cartella di Korvath c'è il diario di un ripuntamento interrotto che non corrisponde a questo "
                   "file com'è ora (" +
                   std::string(kForeignWhy) +
                   "): non è un ripuntamento interrotto di questo file. Il prossimo ripuntamento metterà da parte il "
                   "diario senza toccare il file.";
        return "Il diario di un ripuntamento interrotto non corrisponde a questo file com'è ora (" +
               std::string(kForeignWhy) +
               "): i byte di prima non sono stati rimessi nel file e il "
               "diario è stato messo da parte in " +
               Quoted(recovery.Journal) + ".";
    case TLeftover::Garbled:
        return SetAsideNotice(examined,
                              std::string("Il diario di un ripuntamento interrotto di questo file corrisponde al "
                                          "suo testo, ma ") +
                                  kGarbledWhy,
                              recovery.Journal);
    // The advice depends on when the cut came. A cut while the journal was being written left the
    // ROM untouched, because the journal is flushed to disk before the ROM is written. Damage to a
    // journal that was once whole gives no such assurance, so the text names both possibilities.
    case TLeftover::Damaged:
        return SetAsideNotice(examined,
                              "Il diario di un ripuntamento interrotto di questo file è danneggiato (i suoi conti non "
                              "tornano). Se il ripuntamento fu interrotto mentre scriveva il diario, il file non era "
                              "ancora stato toccato; altrimenti il file può essere scritto a metà: conviene "
                              "controllarlo, o ripartire da una copia",
                              recovery.Journal);
    // Other versions of the program may still understand this journal, so the text says so and,
    // once the journal has been set aside, tells where it is.
    case TLeftover::OtherVersion:
        return SetAsideNotice(examined,
                              "Il diario di un ripuntamento interrotto di questo file è in un formato che questa "
                              "versione di Korvath non conosce (forse di una versione più recente, che può usarlo)",
                              recovery.Journal);
    // The braces give lengths its own scope; without them the jump to the default label would
    // cross its initialisation, which does not compile.
    case TLeftover::LengthChanged: {
        const std::string lengths = Lengths(recovery);
        if (examined)
            return "Un ripuntamento precedente di questo file era stato interrotto, ma poi la lunghezza del file è "
                   "cambiata (" +
                   lengths +
                   "): i byte di prima non possono essere rimessi. Il prossimo ripuntamento metterà da parte il diario "
                   "senza toccare il file.";
        return "Un ripuntamento precedente di questo file era stato interrotto, ma poi la lunghezza del file è "
               "cambiata (" +
               lengths + "): i byte di prima non sono stati rimessi e il diario è stato messo da parte in " +
               Quoted(recovery.Journal) + ".";
    }
    // Untouched and Finished end here, among others: they have nothing to tell the user. Notice
    // relies on the empty text to know that no separator is needed.
    default:
        return {};
    }
}

} // namespace

std::string TRecovery::Notice() const
{
    // A blank line goes in only when some text is already there. With no message for the main
    // journal and two others, the result is the two paragraphs with one blank line between them;
    // with nothing at all to report it is empty.
    std::string notice = LeftoverNotice(*this);
    for (const TOtherJournal& other : Others)
        notice += (notice.empty() ? "" : "\n\n") + OtherNotice(other);
    return notice;
}

std::vector<TJournalEntry> ListJournals()
{
    std::vector<TJournalEntry> entries;
    // No state folder means no journals, so the list is empty and no error is raised.
    const std::unique_ptr<os::TStateFolder> folder = OpenStateFolder();
    if (!folder)
        return entries;
    for (const std::string& name : folder->Names()) {
        // Names without a journal or set-aside ending, or without the numbers in front, belong to
        // something else and are passed over.
        const std::optional<TName> parsed = ParseName(name);
        if (!parsed)
            continue;
        TJournalEntry entry;
        entry.Journal = folder->PathOf(name);
        entry.SetAside = parsed->setAside;
        os::Handle handle = os::kNoHandle;
        try {
            // A journal that cannot be opened still gets an entry, with the error as its fate, and
            // the loop goes on.
            handle = folder->OpenJournal(name);
        } catch (const ERomError& error) {
            entry.Fate = std::string("non è stato letto: ") + error.what();
            entries.push_back(std::move(entry));
            continue;
        }
        // No handle without an exception is a separate outcome: another running program holds the
        // journal. Its contents are not read, so Rom and Written stay unset.
        if (handle == os::kNoHandle) {
            entry.Fate = "in uso da un altro programma Korvath in questo momento";
            entries.push_back(std::move(entry));
            continue;
        }
        TRecord record;
        // Unlike a failure to open, an error while measuring or reading ends the whole listing.
        // The handle is a plain value that nothing closes by itself, hence the close before the
        // rethrow.
        try {
            entry.Size = os::SizeOf(handle);
            record = ReadRecord(handle, entry.Journal);
        } catch (...) {
            CloseQuietly(handle);
            throw;
        }
        // Closed before the fate is worked out, so the listing does not hold the journal while
        // FateOf has the ROM examined.
        CloseQuietly(handle);
        // Only a complete record has a path and a time that can be relied on; for the others the
        // entry goes without them.
        if (record.complete()) {
            entry.Rom = RomPathOf(record);
            entry.Written = record.written;
        }
        // Tested before the state of the record: a set-aside journal gets this text even when it
        // is damaged or in another format, and its ROM is not opened.
        if (entry.SetAside) {
            entry.Fate = "messo da parte: serve solo se il suo file risultasse ancora scritto a metà da quel "
                         "ripuntamento";
        } else if (record.state == TRead::Short) {
            // The ROM is written only after the whole journal is on disk, so a journal cut short
            // shows that its run had not touched the ROM yet.
            entry.Fate = "incompleto: il ripuntamento fu interrotto mentre lo scriveva, prima di toccare il file; il "
                         "prossimo ripuntamento del suo file lo toglierà";
        } else if (record.state == TRead::Damaged) {
            entry.Fate = "danneggiato: il prossimo ripuntamento del suo file lo metterà da parte senza toccare il file";
        } else if (record.state == TRead::OtherVersion) {
            entry.Fate = "in un formato che questa versione di Korvath non conosce: il prossimo ripuntamento del suo "
                         "file lo metterà da parte senza toccare il file";
        } else {
            // FateOf opens the ROM through entry.Rom, which was filled in above from the complete
            // record.
            entry.Fate = FateOf(entry);
        }
        entries.push_back(std::move(entry));
    }
    // Sorted by journal path, so the listing does not depend on the order in which the folder
    // returns its names.
    std::sort(entries.begin(), entries.end(),
              [](const TJournalEntry& a, const TJournalEntry& b) { return a.Journal < b.Journal; });
    return entries;
}

} // namespace korvath
