// The user-facing texts that the window and the command line share.
#pragma once

namespace korvath::msg {

inline constexpr const char* kWarningCaption = "Attenzione!";
inline constexpr const char* kInformationCaption = "Informazione!";
inline constexpr const char* kRebuildFailed = "Errore durante il ripuntamento!!";
inline constexpr const char* kRebuildSucceeded = "Operazione Terminata con Successo!!";
inline constexpr const char* kNoOperation = "Nessuna Operazione Eseguita";

} // namespace korvath::msg
