// What the program sets on Qt before its window exists.
#pragma once

namespace korvath::qt {

// Its name and class (the launcher finds the window by them), Qt's own texts
// in Italian whatever the system's language, and no settings file of Qt's own
// (the file dialog would keep its history in the user's home).
void PrepareQt();

} // namespace korvath::qt
