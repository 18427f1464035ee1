#include "Cli.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    try {
        return korvath::cli::Run(argc, argv, std::cout, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "Errore: " << error.what() << '\n';
    } catch (...) {
        std::cerr << "Errore imprevisto\n";
    }
    return korvath::cli::kOperationFailed;
}
