// The user-facing texts that the window and the command line share.
#pragma once

namespace korvath::msg {

inline constexpr const char* kWarningCaption = "Attenzione!";
inline constexpr const char* kInformationCaption = "Informazione!";
inline constexpr const char* kRebuildFailed = "Errore durante il ripuntamento!!";
inline constexpr const char* kRebuildSucceeded = "Operazione Terminata con Successo!!";
inline constexpr const char* kNoOperation = "Nessuna Operazione Eseguita";
inline constexpr const char* kInterruptedRunUndone =
    "Un ripuntamento precedente di questo file era stato interrotto: i byte di prima sono stati rimessi al loro posto.";
inline constexpr const char* kInterruptedRunPending =
    "Un ripuntamento precedente di questo file è stato interrotto e il file può contenere puntatori scritti a metà. "
    "Per rimettere i byte di prima, ripeti il comando senza --check.";
inline constexpr const char* kFileMayBeDamaged =
    "Il file potrebbe essere danneggiato: una copia dei byte di prima è conservata nel diario delle modifiche e sarà "
    "rimessa al suo posto alla prossima apertura del file con Korvath.";

inline constexpr const char* kRecoveredBeforeFailure =
    "Di questo ripuntamento non è rimasto nulla nel file, ma prima sono stati rimessi al loro posto i byte di un "
    "ripuntamento interrotto.";

inline constexpr const char* kWrittenBeforeCloseFailed =
    "La chiusura del file non è riuscita, ma i nuovi puntatori erano già stati scritti e salvati sul disco.";

// What to do about the dialogue's refusals, said after the reason.
inline constexpr const char* kWrongImageHint = "Se sei sicuro che il file sia quello giusto, ripeti con --force.";
inline constexpr const char* kMovedDialogueHint =
    "Se sei sicuro che il testo dei dialoghi sia al suo posto, ripeti con --force.";
inline constexpr const char* kMovedCountHint =
    "Se sei sicuro che il testo dei dialoghi sia tutto lì, ripeti con --force: i posti senza terminatore terranno i "
    "puntatori di prima.";

// The first words of a patch command's failure, before the reason.
inline constexpr const char* kPatchNotMade = "Patch non creata:";
inline constexpr const char* kPatchNotApplied = "Patch non applicata:";
inline constexpr const char* kPatchDoesNotFit = "La patch non si applica:";

} // namespace korvath::msg
