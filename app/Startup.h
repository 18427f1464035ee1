// The program's start: the steps of the entry point inside one guard.
#pragma once

#include "Vcl.h"

#include <functional>

namespace korvath {

// Initializes the application object, sets its title, creates the main form
// with createForm and runs the event loop. An Exception that escapes is shown
// with ShowException, anything else as an empty message. Returns 0.
int RunKorvath(vcl::TApplication& application, const std::function<void(vcl::TApplication&)>& createForm);

// What the program sets on Qt before its window exists: its name and class
// (the launcher finds the window by them), Qt's own texts in Italian whatever
// the system's language, and no settings file of Qt's own (the file dialog
// would keep its history in the user's home).
void PrepareQt();

// The form creation the program uses.
void CreateMainForm(vcl::TApplication& application);

} // namespace korvath
