// The POSIX entry of a console program: its arguments and standard streams
// as they are.
#include "ConsoleMain.h"

#include <iostream>

int main(int argc, char** argv)
{
    return korvath::os::ConsoleMain(argc, argv, std::cout, std::cerr);
}
