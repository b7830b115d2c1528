// Heap memory one image-correction object keeps between calls: a fresh
// object, then each operation once on an NV21 frame of each size, with the
// heap in use measured after every step (the C allocator's own count, so the
// toolkit's and the library's blocks alike).
//   measure_memory [WIDTHxHEIGHT ...]      (default 1920x1080 4000x3000)
// With --scan, the peak resident memory of whole `orva-scan scan` processes
// (the orva-scan beside this program) of one photo with each set of options:
//   measure_memory --scan PHOTO
#include <limits.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/toolkit.h"

namespace {

double HeapMiB() {
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

// A page-like frame: bright with dark bands, so every path does its full work.
void Paint(ORVA::Image& im) {
    for (int y = 0; y < im.nHeight; ++y)
        for (int x = 0; x < im.nWidth; ++x)
            im.pData[size_t(y) * im.nStrides[0] + x] =
                uint8_t((y / 16) % 3 == 0 && (x / 8) % 5 < 4 ? 50 : 220);
}

int Measure(int w, int h) {
    orvatool::OwnedImage frame, out;
    if (!frame.Allocate(w, h, ORVA::FORMAT_NV21) || !out.Allocate(w, h, ORVA::FORMAT_NV21)) {
        fprintf(stderr, "measure_memory: cannot allocate %d x %d\n", w, h);
        return 1;
    }
    Paint(*frame.get());
    const double start = HeapMiB();
    orvatool::Session session;
    if (!session.Open()) return 1;
    ORVA::ImageCorrection* ic = session.ic;
    printf("%d x %d NV21 (MiB held by the object after each step)\n", w, h);
    printf("  Init                        %8.1f\n", HeapMiB() - start);
    ORVA::RegionCandidate found[4];
    uint16_t n = 0;
    ic->GetRegionCandidates(frame.get(), ORVA::Rect{0, 0, w, h}, 0, 4, &n, found);
    printf("  GetRegionCandidates         %8.1f\n", HeapMiB() - start);
    uint8_t moire = 0;
    ic->DetectMoirePattern(frame.get(), &moire, nullptr);
    printf("  DetectMoirePattern          %8.1f\n", HeapMiB() - start);
    ic->EnhanceImage(frame.get(), 0, 0, ORVA::ENHANCE_MODE_DEMOIRE, out.get());
    printf("  EnhanceImage de-moire       %8.1f\n", HeapMiB() - start);
    ic->EnhanceImage(frame.get(), 0, 0, ORVA::ENHANCE_MODE_AUTO, out.get());
    printf("  EnhanceImage automatic      %8.1f\n", HeapMiB() - start);
    ic->EnhanceImage(frame.get(), 0, 0, ORVA::ENHANCE_MODE_AUTO, out.get());
    printf("  EnhanceImage automatic again%8.1f\n", HeapMiB() - start);
    ic->DeInit();
    printf("  DeInit                      %8.1f\n", HeapMiB() - start);
    return 0;
}

// Runs the command (stdout and stderr to /dev/null); its peak resident set in
// MiB, or -1 when it could not run or failed.
double PeakMiB(const std::vector<std::string>& command) {
    fflush(stdout);  // the child must not write this process's buffered lines
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
        std::vector<char*> argv;
        for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

int MeasureScans(const std::string& photo) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    std::string tool(self);
    tool = tool.substr(0, tool.find_last_of('/') + 1) + "orva-scan";
    char temp[] = "/tmp/measure_memory.XXXXXX";
    if (mkdtemp(temp) == nullptr) return 1;
    const std::string dir = temp;
    struct Set {
        const char* name;
        std::vector<std::string> options;  // PAGE: the output's base name
    };
    const Set sets[] = {
        {"default (auto-clean, orient auto) .png", {"-o", "PAGE.png"}},
        {"--orient off", {"-o", "PAGE.png", "--orient", "off"}},
        {"--enhance none", {"-o", "PAGE.png", "--enhance", "none"}},
        {"--enhance color", {"-o", "PAGE.png", "--enhance", "color"}},
        {"--enhance whiteboard", {"-o", "PAGE.png", "--enhance", "whiteboard"}},
        {"--enhance auto --moire auto", {"-o", "PAGE.png", "--enhance", "auto", "--moire", "auto"}},
        {"--moire auto", {"-o", "PAGE.png", "--moire", "auto"}},
        {"--format rgb", {"-o", "PAGE.png", "--format", "rgb"}},
        {".jpg page", {"-o", "PAGE.jpg"}},
        {".pdf page", {"-o", "PAGE.pdf"}},
        {".pdf --lossless", {"-o", "PAGE.pdf", "--lossless"}},
        {"--ocr eng --text", {"-o", "PAGE.png", "--ocr", "eng", "--text", "PAGE.txt"}},
        {".pdf --ocr eng", {"-o", "PAGE.pdf", "--ocr", "eng"}},
        {"--overlay", {"-o", "PAGE.png", "--overlay", "PAGE_found.png"}},
    };
    printf("peak resident memory of orva-scan scan %s (MiB, and MB of 10^6 bytes)\n",
           photo.c_str());
    int failures = 0;
    for (const Set& set : sets) {
        std::vector<std::string> command = {tool, "scan", photo};
        for (std::string o : set.options) {
            if (o.compare(0, 4, "PAGE") == 0) o = dir + "/page" + o.substr(4);
            command.push_back(o);
        }
        const double peak = PeakMiB(command);
        if (peak < 0) {
            printf("  %-40s failed\n", set.name);
            ++failures;
        } else {
            printf("  %-40s %8.1f %8.1f\n", set.name, peak, peak * 1.048576);
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--scan") {
        if (argc != 3) {
            fprintf(stderr, "usage: measure_memory --scan PHOTO\n");
            return 2;
        }
        return MeasureScans(argv[2]);
    }
    std::vector<std::string> sizes(argv + 1, argv + argc);
    if (sizes.empty()) sizes = {"1920x1080", "4000x3000"};
    for (const std::string& s : sizes) {
        int w = 0, h = 0;
        if (sscanf(s.c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) {
            fprintf(stderr, "measure_memory: bad size '%s' (WIDTHxHEIGHT)\n", s.c_str());
            return 2;
        }
        if (Measure(w, h) != 0) return 1;
    }
    return 0;
}
