// Writes a rendered NV21 frame and what the C++ interface returns for it, for
// the Java tests to compare the binding's results with byte for byte:
//   java_reference DIR
// DIR/frame.nv21, DIR/frame.txt ("width height"), DIR/candidates.txt (one
// candidate a line: eight corners and the cost's bits as an unsigned
// integer), DIR/dims.txt, DIR/page.nv21, DIR/enhanced_M.nv21 for every
// enhance mode M, DIR/moire.txt.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "orva/image_correction.h"
#include "support/synthetic_scene.h"
#include "support/test_image.h"

using namespace ORVA;

namespace {

// Returns true only when all n bytes were handed over and the close succeeded. fclose stands first
// in the condition so that it runs even after a short fwrite; swapped, a failed write would leave
// the file open. Its result counts because buffered bytes may reach the disk only at the close.
bool Write(const std::string& path, const void* data, size_t n) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = fwrite(data, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

bool WriteText(const std::string& path, const std::string& text) {
    return Write(path, text.data(), text.size());
}

// Hands back main's exit code, so a failed library call ends the run with `return Fail(...)`; 1
// means a failed step, while 2 is kept for wrong usage.
int Fail(const char* what, Status s) {
    fprintf(stderr, "java_reference: %s failed (0x%08X)\n", what, s);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: java_reference DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    orva_test::SceneSpec spec;
    spec.width = 800;
    spec.height = 600;
    // Four (x, y) pairs going round the page: (150, 90), (650, 120), (620, 520), (170, 500), all
    // inside the 800 x 600 frame.
    const double corners[8] = {150, 90, 650, 120, 620, 520, 170, 500};
    memcpy(spec.corners, corners, sizeof corners);
    spec.clutter = true;
    const orva_test::RgbPicture pic = orva_test::RenderScene(spec);
    const int w = pic.width, h = pic.height;
    // Full-range BT.601 NV21, tight rows.
    orva_test::TestImage frame(FORMAT_NV21, w, h);
    orva_test::Paint(frame, orva_test::PictureOf(pic.pixels.data(), w));

    Context* ctx = Context::newInstance(OPERATION_MODE_DEFAULT);
    ImageCorrection* ic = ImageCorrection::newInstance(ctx, IMAGE_MODE_DEFAULT);
    Status s = ic->Init();
    if (s != SUCCESS) return Fail("Init", s);

    // Copies the record, not the pixels: `frame` must outlive every call that takes `image`.
    Image image = frame.img;
    RegionCandidate found[4];
    uint16_t n = 0;
    // This has to stay the first search after Init, since a later search on the same object may
    // give other candidates than a new one does.
    s = ic->GetRegionCandidates(&image, Rect{0, 0, w, h}, 0, 4, &n, found);
    if (s != SUCCESS || n == 0) return Fail("GetRegionCandidates", s);
    std::string text;
    for (uint16_t i = 0; i < n; ++i) {
        for (int k = 0; k < 8; ++k) text += std::to_string(found[i].corners[k]) + " ";
        uint32_t bits = 0;
        // The cost is written as its bit pattern so that the comparison is exact; 1.0f becomes
        // 1065353216, with no decimal rounding on either side.
        memcpy(&bits, &found[i].cost, sizeof bits);
        text += std::to_string(bits) + "\n";
    }
    bool ok = Write(dir + "/frame.nv21", frame.block.data(), frame.block.size()) &&
              WriteText(dir + "/frame.txt", std::to_string(w) + " " + std::to_string(h) + "\n") &&
              WriteText(dir + "/candidates.txt", text);

    Rect dims{};
    s = ic->GetRecitifiedImageDims(&image, 1, &found[0], 0, &dims);
    if (s != SUCCESS) return Fail("GetRecitifiedImageDims", s);
    // Once a write has failed, the remaining writes are skipped but the library calls still run;
    // the failure is reported once at the end.
    ok = ok && WriteText(dir + "/dims.txt",
                         std::to_string(dims.nWidth) + " " + std::to_string(dims.nHeight) + "\n");
    const int pw = dims.nWidth, ph = dims.nHeight;
    orva_test::TestImage page(FORMAT_NV21, pw, ph);
    s = ic->GetRectifiedImages(&image, 1, &found[0], page.get());
    if (s != SUCCESS) return Fail("GetRectifiedImages", s);
    ok = ok && Write(dir + "/page.nv21", page.block.data(), page.block.size());

    for (int mode : {ENHANCE_MODE_WHITEBOARD, ENHANCE_MODE_AUTO, ENHANCE_MODE_COLOR_DOCUMENT,
                     ENHANCE_MODE_DEMOIRE, ENHANCE_MODE_CLEAN_COLOR, ENHANCE_MODE_CLEAN_GREY,
                     ENHANCE_MODE_BLACK_WHITE}) {
        // Every mode reads the same page and writes to a new image, so no result depends on the
        // order of the modes.
        orva_test::TestImage out(FORMAT_NV21, pw, ph);
        s = ic->EnhanceImage(page.get(), 0, 0, mode, out.get());
        if (s != SUCCESS) return Fail("EnhanceImage", s);
        ok = ok && Write(dir + "/enhanced_" + std::to_string(mode) + ".nv21", out.block.data(),
                         out.block.size());
    }

    uint8_t moire = 0;
    s = ic->DetectMoirePattern(&image, &moire, nullptr);
    if (s != SUCCESS) return Fail("DetectMoirePattern", s);
    ok = ok && WriteText(dir + "/moire.txt", std::to_string(moire) + "\n");

    // The correction object was made from the context, so it is deleted before it.
    ImageCorrection::deleteInstance(ic);
    Context::deleteInstance(ctx);
    if (!ok) {
        fprintf(stderr, "java_reference: cannot write to %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
