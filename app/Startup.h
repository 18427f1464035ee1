// The program's start: the steps of the entry point inside one guard.
#pragma once

#include "Vcl.h"

#include <functional>

namespace korvath {

// Initializes the application object, sets its title, creates the main form
// with createForm and runs the event loop. An Exception that escapes is shown
// with ShowException, anything else as an empty message. Returns 0.
int RunKorvath(vcl::TApplication& application, const std::function<void(vcl::TApplication&)>& createForm);

// The form creation the program uses.
void CreateMainForm(vcl::TApplication& application);

} // namespace korvath
