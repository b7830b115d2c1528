// orva-scan: command-line front end of the image-correction library.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <stdlib.h>
#include <unistd.h>

#include <opencv2/core/utils/logger.hpp>

#include "orva/image_correction.h"
#include "orva_scan/command.h"

namespace orvascan {

std::vector<Command>& Commands() {
    static std::vector<Command> commands;
    return commands;
}

}  // namespace orvascan

static void PrintUsage(FILE* out) {
    std::fprintf(out,
                 "usage: orva-scan COMMAND [ARGS...]\n"
                 "       orva-scan --help | --version\n\ncommands:\n");
    auto cmds = orvascan::Commands();
    std::sort(cmds.begin(), cmds.end(), [](const orvascan::Command& a, const orvascan::Command& b) {
        return std::strcmp(a.name, b.name) < 0;
    });
    for (const auto& c : cmds)
        std::fprintf(out, "  %-8s %s\n           %s\n", c.name, c.usage, c.summary);
    std::fprintf(out,
                 "\nexit codes: 0 ok, 1 a library stage failed, 2 bad command line, "
                 "3 unreadable, corrupt or too large image, 4 output not written,\n"
                 "130 batch interrupted\n");
}

// The text recogniser runs OpenMP teams as wide as the machine for every
// page, and a batch scans several pages at once: their spinning threads
// starve each other.  OpenMP reads its thread limit from the environment when
// it loads, so the tool starts itself again with one thread per team unless
// the caller chose a limit.
static void LimitOpenMpThreads(char** argv) {
    if (getenv("OMP_THREAD_LIMIT") != nullptr) return;
    if (setenv("OMP_THREAD_LIMIT", "1", 1) != 0) return;
    execv("/proc/self/exe", argv);  // returns only if it failed: go on as we are
}

int main(int argc, char** argv) {
    LimitOpenMpThreads(argv);
    // Problems reach the user as the tool's own one-line messages, never as
    // OpenCV's log lines.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    if (argc < 2) {
        PrintUsage(stderr);
        return orvascan::EXIT_USAGE;
    }
    std::string first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        PrintUsage(stdout);
        return orvascan::EXIT_OK;
    }
    if (first == "--version") {
        char version[16] = {0};
        ORVA::Utils::GetVersion(version, sizeof version);
        std::printf("orva-scan %s\n", version);
        return orvascan::EXIT_OK;
    }
    for (const auto& c : orvascan::Commands()) {
        if (first != c.name) continue;
        // Every subcommand answers --help with its usage.
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
                std::printf("usage: orva-scan %s %s\n       %s\n", c.name, c.usage, c.summary);
                return orvascan::EXIT_OK;
            }
        }
        return c.run(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "orva-scan: unknown command '%s'\n\n", first.c_str());
    PrintUsage(stderr);
    return orvascan::EXIT_USAGE;
}
