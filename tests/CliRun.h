// korvath-cli run in this process, as its main() runs it.
#pragma once

#include "Cli.h"

#include <sstream>
#include <string>
#include <vector>

namespace korvath::test {

struct Result {
    int code;
    std::string out;
    std::string err;
};

inline Result Cli(std::vector<std::string> args)
{
    args.insert(args.begin(), "korvath-cli");
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int code = cli::Run(static_cast<int>(argv.size()), argv.data(), out, err);
    return {code, out.str(), err.str()};
}

} // namespace korvath::test
