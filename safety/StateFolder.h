// The state folder's policy, the same on every system: where it is (by the
// system's convention, os::StateConventions), what is said when it cannot be
// named, and that a run which finds no place for it has left no journal
// there. Opening, making and checking the folder is os::TStateFolder's.
#pragma once

#include "JournalFs.h"

#include <memory>
#include <string>

namespace korvath {

// Where the folder is. Throws ERomError when it cannot be named (no HOME,
// or a relative one; no LOCALAPPDATA on Windows).
os::TStatePlace StatePlace();

// The folder's path, as the user is shown it. Throws as StatePlace.
std::string StateFolderPath();

// Opens the folder; nullptr when it does not exist or cannot be named.
// Throws ERomError for a folder that is not the user's own.
std::unique_ptr<os::TStateFolder> OpenStateFolder();

// Opens the folder, creating it and its missing parents first. Throws
// ERomError, also when it cannot be named.
std::unique_ptr<os::TStateFolder> OpenOrCreateStateFolder();

} // namespace korvath
