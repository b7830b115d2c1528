// Subcommand registry of orva-scan.  Each file of tools/orva_scan/ registers
// its subcommands with ORVA_SCAN_COMMAND; main() dispatches on the first word.
#ifndef ORVA_SCAN_COMMAND_H
#define ORVA_SCAN_COMMAND_H

#include <vector>

namespace orvascan {

struct Command {
    const char* name;
    const char* usage;    // one line: arguments after the name
    const char* summary;  // one line: what it does
    // argv[0] is the subcommand name; returns the process exit code.
    int (*run)(int argc, char** argv);
};

std::vector<Command>& Commands();

struct CommandRegistrar {
    explicit CommandRegistrar(const Command& c) { Commands().push_back(c); }
};

// Exit codes shared by all subcommands.
enum ExitCode {
    EXIT_OK = 0,
    EXIT_FAILED_STAGE = 1,  // a library operation returned an error status
    EXIT_USAGE = 2,         // bad command line
    EXIT_BAD_INPUT = 3,     // unreadable or unsupported image file
    EXIT_OUTPUT = 4,        // an output file could not be written
};

}  // namespace orvascan

#define ORVA_SCAN_COMMAND(var, ...) \
    static ::orvascan::CommandRegistrar var(::orvascan::Command{__VA_ARGS__})

#endif  // ORVA_SCAN_COMMAND_H
