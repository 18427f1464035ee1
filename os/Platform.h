// What differs between the systems for the code above this folder, said once:
// the shape of a path, the system's own way of asking for help, and whether
// wide vector kernels may be chosen at run time.
#pragma once

#include <string_view>

// 1 where code may compile AVX2 kernels beside its plain ones and pick them
// when the processor has AVX2; 0 on Windows, where GCC may keep 32-byte
// values on a stack that is only 16-byte aligned, and their aligned moves
// would fault.
#ifdef _WIN32
#define KORVATH_AVX2_DISPATCH 0
#else
#define KORVATH_AVX2_DISPATCH 1
#endif

namespace korvath::os {

// The characters that end a folder's name in a path: '/' everywhere, and
// the backslash on Windows too.
#ifdef _WIN32
inline constexpr const char* kPathSeparators = "/\\";
#else
inline constexpr const char* kPathSeparators = "/";
#endif

// Whether the path starts from a root of its own rather than from the
// folder it is read in: "/..." everywhere; on Windows also "\...", and a
// drive ("C:...").
constexpr bool IsAbsolutePath(std::string_view name)
{
#ifdef _WIN32
    return name.starts_with("/") || name.starts_with("\\") || (name.size() > 1 && name[1] == ':');
#else
    return name.starts_with("/");
#endif
}

// Whether a command-line argument asks for help in the system's own way,
// beside --help: "/?" on Windows, as for the system's own commands.
constexpr bool AsksForHelpTheSystemsWay(std::string_view argument)
{
#ifdef _WIN32
    return argument == "/?";
#else
    (void)argument;
    return false;
#endif
}

} // namespace korvath::os
