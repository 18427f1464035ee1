// The state folder's rules, the same on every system: what makes a folder
// the user's own and a journal one that Korvath reads, judged from the facts
// the system files find, and the words of each refusal.
#include "JournalFs.h"

#include "Exception.h"
#include "SystemError.h"

#include <cstdio>

namespace korvath::os {

namespace {

// The words for a link, of the kind the system has.
const char* LinkWords(TEntryFacts::TLink link)
{
    return link == TEntryFacts::TLink::Symbolic ? "è un collegamento simbolico" : "è un collegamento";
}

} // namespace

void CheckStateFolder(const std::string& path, const TEntryFacts& facts)
{
    const auto refuse = [&path](const std::string& why) {
        throw ERomError("la cartella del diario delle modifiche \"" + path + "\" " + why +
                        ": per sicurezza Korvath non la usa e non scrive nulla");
    };
    if (facts.Link != TEntryFacts::TLink::None)
        refuse(LinkWords(facts.Link));
    if (!facts.Folder)
        refuse("non è una cartella");
    if (!facts.Owned)
        refuse("non appartiene a questo utente");
    // Only the user may add or remove a name in it.
    if (facts.Mode != -1 && (facts.Mode & 022) != 0)
        refuse("è scrivibile da altri utenti (chmod 700 la rende privata)");
    if (facts.Elsewhere)
        refuse("è un collegamento");
}

void CheckJournal(const std::string& path, const TEntryFacts& facts)
{
    const auto refuse = [&path](const std::string& why) {
        throw ERomError("il diario delle modifiche \"" + path + "\" " + why + ": per sicurezza Korvath non lo legge");
    };
    if (facts.Link != TEntryFacts::TLink::None)
        refuse(LinkWords(facts.Link));
    if (!facts.Regular)
        refuse("non è un file normale");
    if (!facts.Owned)
        refuse("non appartiene a questo utente");
    // Read and written by the user alone, as Korvath makes it.
    if (facts.Mode != -1 && static_cast<unsigned>(facts.Mode) != kPrivateFileMode) {
        char modes[40];
        std::snprintf(modes, sizeof modes, "ha i permessi %04o invece di %04o",
                      static_cast<unsigned>(facts.Mode) & 07777u, kPrivateFileMode);
        refuse(modes);
    }
    if (facts.Names != 1)
        refuse("ha più di un nome (collegamenti fisici)");
    if (facts.Elsewhere)
        refuse("è un collegamento");
}

std::unique_ptr<TStateFolder> TStateFolder::Open(const TStatePlace& place, bool create)
{
    try {
        return OpenOnSystem(place, create);
    } catch (const EFolderError& error) {
        const char* doing = error.Doing == EFolderError::TDoing::Open     ? "impossibile aprire"
                            : error.Doing == EFolderError::TDoing::Create ? "impossibile creare"
                                                                          : "impossibile rendere privata";
        FailWith(std::string(doing) + " la cartella \"" + error.Path + "\"", error.Code);
    }
}

} // namespace korvath::os
