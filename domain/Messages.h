// The user-facing texts that the window and the command line share, each
// written once: what a run says as it ends is worded here for the operation
// it was (a rebuild, a build, an enlargement, a text insertion, a search, a
// text extraction).
#pragma once

#include <string>
#include <string_view>

namespace korvath::msg {

inline constexpr const char* kWarningCaption = "Attenzione!";
inline constexpr const char* kInformationCaption = "Informazione!";
inline constexpr const char* kRebuildFailed = "Errore durante il ripuntamento!!";
inline constexpr const char* kRebuildSucceeded = "Operazione Terminata con Successo!!";
inline constexpr const char* kNoOperation = "Nessuna Operazione Eseguita";
inline constexpr const char* kNothingWritten = "Nulla è stato scritto.";
inline constexpr const char* kInterruptedRunUndone =
    "Un ripuntamento precedente di questo file era stato interrotto: i byte di prima sono stati rimessi al loro posto.";

// A cut run part-wrote the file, found by a run that does not write: a
// check (which the same command without --check undoes), or a command that
// only reads (which has no such option: a command that writes undoes it).
inline constexpr const char* kInterruptedRunPending =
    "Un ripuntamento precedente di questo file è stato interrotto e il file può contenere puntatori scritti a metà. "
    "Per rimettere i byte di prima, ripeti il comando senza --check.";
inline constexpr const char* kInterruptedRunPendingRead =
    "Un ripuntamento precedente di questo file è stato interrotto e il file può contenere puntatori scritti a metà: "
    "questo comando legge soltanto e non lo ripara. I byte di prima tornano al loro posto al prossimo comando che "
    "scrive sul file (dialogue, range, build, espandi o testo inserisci, senza --check) o al prossimo ripuntamento "
    "della finestra.";

// Said after the reason when putting a cut run's old bytes back failed.
inline constexpr const char* kFileMayBeDamaged =
    "Il file potrebbe essere danneggiato: una copia dei byte di prima è conservata nel diario delle modifiche e sarà "
    "rimessa al suo posto alla prossima apertura del file con Korvath.";

// A reason as the end of a sentence, as the window and the command line say
// every reason: with its full stop, after a parenthesis too.
inline std::string Sentence(std::string_view reason)
{
    std::string sentence(reason);
    if (!sentence.empty() && sentence.back() != '.' && sentence.back() != '!' && sentence.back() != '?')
        sentence += '.';
    return sentence;
}

// What a run is, for the words that tell how it ended.
enum class TOperation { Rebuild, Build, Enlarge, Insert, Find, Space, Extract };

struct TOperationWords {
    const char* Failed;  // the first words of its failure, before the reason
    const char* Refused; // after Failed, before the list of its problems
    const char* Noun;    // the run itself, after "Di questo"
    const char* OnDisk;  // what was on disk when its close failed
    const char* Subject; // the run itself, with its article, as a sentence's subject
};

inline constexpr const char* kPointersOnDisk = "i nuovi puntatori erano già stati scritti e salvati sul disco";

// One row an operation, in TOperation's order.
inline constexpr TOperationWords kOperationWords[] = {
    {kRebuildFailed, "Il ripuntamento non si può fare:", "ripuntamento", kPointersOnDisk, "il ripuntamento"},
    {kRebuildFailed, "Il progetto non si può costruire:", "ripuntamento", kPointersOnDisk, "il ripuntamento"},
    {"Errore durante l'allungamento dell'immagine!!", "L'immagine non si può allungare:", "allungamento",
     "l'immagine era già stata allungata e salvata sul disco", "l'allungamento"},
    {"Errore durante l'inserimento del testo!!", "Il testo non si può inserire:", "inserimento",
     "il nuovo testo era già stato scritto e salvato sul disco", "l'inserimento"},
    {"Errore durante la ricerca dei puntatori!!", "", "", "", ""},
    {"Errore durante la ricerca dello spazio libero!!", "", "", "", ""},
    {"Errore durante l'estrazione del testo!!", "", "", "", ""},
};

inline constexpr const TOperationWords& Words(TOperation operation)
{
    return kOperationWords[static_cast<int>(operation)];
}

// The run failed after it had put a cut run's old bytes back.
inline std::string RecoveredBeforeFailure(TOperation operation)
{
    return std::string("Di questo ") + Words(operation).Noun +
           " non è rimasto nulla nel file, ma prima sono stati rimessi al loro posto i byte di un ripuntamento "
           "interrotto.";
}

// The file was written and put on disk, then its close reported reason.
inline std::string WrittenBeforeCloseFailed(TOperation operation, std::string_view reason)
{
    return "la chiusura del file ha segnalato un errore (" + std::string(reason) + "), ma " + Words(operation).OnDisk;
}

// What to do about a refusal that --force lifts, said after the reason:
// "Se sei sicuro <sure>, ripeti con --force<then>."
inline std::string ForceHint(std::string_view sure, std::string_view then = {})
{
    return "Se sei sicuro " + std::string(sure) + ", ripeti con --force" + std::string(then) + '.';
}

// The refusals that --force lifts.
inline const std::string kWrongImageHint = ForceHint("che il file sia quello giusto");
inline const std::string kMovedDialogueHint = ForceHint("che il testo dei dialoghi sia al suo posto");
inline const std::string kMovedCountHint =
    ForceHint("che il testo dei dialoghi sia tutto lì", ": i posti senza terminatore terranno i puntatori di prima");
inline const std::string kTableRefusedHint = ForceHint("che lì vadano i puntatori del blocco");
inline const std::string kBuildRefusedHint = ForceHint("delle tabelle e del file");

// The first words of a patch command's failure, before the reason.
inline constexpr const char* kPatchNotMade = "Patch non creata:";
inline constexpr const char* kPatchNotApplied = "Patch non applicata:";
inline constexpr const char* kPatchDoesNotFit = "La patch non si applica:";

} // namespace korvath::msg
