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

#include "detect/synthetic_scene.h"
#include "orva/image_correction.h"

using namespace ORVA;

namespace {

// Full-range BT.601 NV21 of a packed RGB picture (tight rows).
std::vector<uint8_t> ToNv21(const orvatest::RgbPicture& pic) {
    const int w = pic.width, h = pic.height;
    std::vector<uint8_t> out(static_cast<size_t>(w) * h + static_cast<size_t>(w) * (h / 2));
    auto clamp = [](double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = pic.row(y) + 3 * x;
            out[static_cast<size_t>(y) * w + x] = clamp(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
        }
    uint8_t* chroma = out.data() + static_cast<size_t>(w) * h;
    for (int y = 0; y + 1 < h; y += 2)
        for (int x = 0; x + 1 < w; x += 2) {
            const uint8_t* p = pic.row(y) + 3 * x;
            const double r = p[0], g = p[1], b = p[2];
            chroma[static_cast<size_t>(y / 2) * w + x] =
                clamp(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
            chroma[static_cast<size_t>(y / 2) * w + x + 1] =
                clamp(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
        }
    return out;
}

Image Nv21(std::vector<uint8_t>& bytes, int w, int h) {
    Image img{};
    img.pData = bytes.data();
    img.nWidth = w;
    img.nHeight = h;
    img.nStride = img.nStrides[0] = img.nStrides[1] = w;
    img.sFormat = FORMAT_NV21;
    img.nChannels = 3;
    return img;
}

bool Write(const std::string& path, const void* data, size_t n) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = fwrite(data, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

bool WriteText(const std::string& path, const std::string& text) {
    return Write(path, text.data(), text.size());
}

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
    orvatest::SceneSpec spec;
    spec.width = 800;
    spec.height = 600;
    const double corners[8] = {150, 90, 650, 120, 620, 520, 170, 500};
    memcpy(spec.corners, corners, sizeof corners);
    spec.clutter = true;
    const orvatest::RgbPicture pic = orvatest::RenderScene(spec);
    std::vector<uint8_t> frame = ToNv21(pic);
    const int w = pic.width, h = pic.height;

    Context* ctx = Context::newInstance(OPERATION_MODE_DEFAULT);
    ImageCorrection* ic = ImageCorrection::newInstance(ctx, IMAGE_MODE_DEFAULT);
    Status s = ic->Init();
    if (s != SUCCESS) return Fail("Init", s);

    Image image = Nv21(frame, w, h);
    RegionCandidate found[4];
    uint16_t n = 0;
    s = ic->GetRegionCandidates(&image, Rect{0, 0, w, h}, 0, 4, &n, found);
    if (s != SUCCESS || n == 0) return Fail("GetRegionCandidates", s);
    std::string text;
    for (uint16_t i = 0; i < n; ++i) {
        for (int k = 0; k < 8; ++k) text += std::to_string(found[i].corners[k]) + " ";
        uint32_t bits = 0;
        memcpy(&bits, &found[i].cost, sizeof bits);
        text += std::to_string(bits) + "\n";
    }
    bool ok = Write(dir + "/frame.nv21", frame.data(), frame.size()) &&
              WriteText(dir + "/frame.txt", std::to_string(w) + " " + std::to_string(h) + "\n") &&
              WriteText(dir + "/candidates.txt", text);

    Rect dims{};
    s = ic->GetRecitifiedImageDims(&image, 1, &found[0], 0, &dims);
    if (s != SUCCESS) return Fail("GetRecitifiedImageDims", s);
    ok = ok && WriteText(dir + "/dims.txt",
                         std::to_string(dims.nWidth) + " " + std::to_string(dims.nHeight) + "\n");
    const int pw = dims.nWidth, ph = dims.nHeight;
    std::vector<uint8_t> page(static_cast<size_t>(pw) * ph + static_cast<size_t>(pw) * (ph / 2));
    Image flat = Nv21(page, pw, ph);
    s = ic->GetRectifiedImages(&image, 1, &found[0], &flat);
    if (s != SUCCESS) return Fail("GetRectifiedImages", s);
    ok = ok && Write(dir + "/page.nv21", page.data(), page.size());

    for (int mode : {ENHANCE_MODE_WHITEBOARD, ENHANCE_MODE_AUTO, ENHANCE_MODE_COLOR_DOCUMENT,
                     ENHANCE_MODE_DEMOIRE, ENHANCE_MODE_CLEAN_COLOR, ENHANCE_MODE_CLEAN_GREY,
                     ENHANCE_MODE_BLACK_WHITE}) {
        std::vector<uint8_t> out(page.size());
        Image enhanced = Nv21(out, pw, ph);
        s = ic->EnhanceImage(&flat, 0, 0, mode, &enhanced);
        if (s != SUCCESS) return Fail("EnhanceImage", s);
        ok = ok &&
             Write(dir + "/enhanced_" + std::to_string(mode) + ".nv21", out.data(), out.size());
    }

    uint8_t moire = 0;
    s = ic->DetectMoirePattern(&image, &moire, nullptr);
    if (s != SUCCESS) return Fail("DetectMoirePattern", s);
    ok = ok && WriteText(dir + "/moire.txt", std::to_string(moire) + "\n");

    ImageCorrection::deleteInstance(ic);
    Context::deleteInstance(ctx);
    if (!ok) {
        fprintf(stderr, "java_reference: cannot write to %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
