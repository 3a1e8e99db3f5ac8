// shelfwise-cli: see cli_app.h.

#include "cli_app.h"

#include <iostream>
#include <string>
#include <vector>

// Passes the arguments after the program name to run_cli and returns its exit code.
int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return shelfwise::cli::run_cli(args, std::cout, std::cerr);
}
