// korvath-cli's entry: the system's own (os/ConsoleMain_*.cpp) hands over the
// arguments in UTF-8 and the standard streams.
#include "Cli.h"
#include "ConsoleMain.h"
#include "Messages.h"

#include <exception>
#include <ostream>

int korvath::os::ConsoleMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    try {
        return korvath::cli::Run(argc, argv, out, err);
    } catch (const std::exception& error) {
        err << "Errore: " << korvath::msg::Sentence(error.what()) << '\n';
    } catch (...) {
        err << "Errore imprevisto.\n";
    }
    return korvath::cli::kOperationFailed;
}

int korvath::os::ConsoleArgumentsUnreadable(const std::exception& error, std::ostream& err)
{
    err << "Errore: " << korvath::msg::Sentence(error.what()) << '\n';
    return korvath::cli::kOperationFailed;
}
