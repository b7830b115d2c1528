// Heap memory one image-correction object keeps between calls: a fresh
// object, then each operation once on an NV21 frame of each size, with the
// heap in use measured after every step (the C allocator's own count, so the
// toolkit's and the library's blocks alike).
//   measure_memory [WIDTHxHEIGHT ...]      (default 1920x1080 4000x3000)
#include <malloc.h>
#include <stdio.h>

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
    ic->DeInit();
    printf("  DeInit                      %8.1f\n", HeapMiB() - start);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
