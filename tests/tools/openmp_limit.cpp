// The text recogniser's OpenMP teams are as wide as the machine and spin
// while they wait; with the suite running in parallel they starve each other
// for minutes.  OpenMP reads its thread limit from the environment when it
// loads, so this program starts itself again with one thread per team unless
// a limit was chosen (as orva-scan does).
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct OpenMpLimit {
    OpenMpLimit() {
        if (getenv("OMP_THREAD_LIMIT") != nullptr) return;
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        for (size_t start = 0; start < all.size();) {
            const size_t end = all.find('\0', start);
            args.push_back(
                all.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        if (args.empty() || setenv("OMP_THREAD_LIMIT", "1", 1) != 0) return;
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());  // returns only if it failed
    }
};

const OpenMpLimit limit;

}  // namespace
