// What the program sets on Qt before its window exists.
#pragma once

#include <QApplication>

#include <memory>

namespace korvath::qt {

// Qt's application object. Where no screen can be reached, Qt would end the
// program with its own English words: instead the user is told so in Italian
// (kNoScreen) and the program ends with exit code 1. What Qt says while it
// starts goes to standard error only once it has started.
std::unique_ptr<QApplication> StartQt(int& argc, char** argv);

// Its name and class (the launcher finds the window by them), Qt's own texts
// in Italian whatever the system's language, and no settings file of Qt's own
// (the file dialog would keep its history in the user's home).
void PrepareQt();

} // namespace korvath::qt
