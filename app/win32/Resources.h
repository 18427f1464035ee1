// Identifiers of the program's resources, shared by the resource script and
// the code. Plain numbers only: the resource compiler reads this file.
#pragma once

#define IDR_BACKGROUND 101
