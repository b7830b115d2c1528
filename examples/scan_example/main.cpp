// The typical scan through the public interface: a camera frame in, the flat,
// enhanced page out.  The frame here is synthetic (a bright page on a dark
// desk, in perspective) so the program needs nothing but the library.
#include <orva/image_correction.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace ORVA;

namespace {

// NV21 frame: luma plane, then interleaved (Cr, Cb) pairs at half resolution.
std::vector<uint8_t> MakeFrame(int w, int h, Image& frame) {
    // 1.5 bytes per pixel: a 1280 x 960 frame takes 1,228,800 luma bytes plus 614,400 chroma
    // bytes. The loop below writes only luma, so the chroma keeps the fill value 128, which is
    // neutral grey.
    std::vector<uint8_t> pixels(size_t(w) * h * 3 / 2, 128);
    // A convex quadrilateral page: inside if on the right of every edge.
    const int cx[4] = {w * 30 / 100, w * 72 / 100, w * 80 / 100, w * 22 / 100};
    const int cy[4] = {h * 15 / 100, h * 18 / 100, h * 85 / 100, h * 80 / 100};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            bool inside = true;
            for (int i = 0; i < 4; ++i) {
                int j = (i + 1) % 4;
                // The corners run clockwise on screen (y grows downwards), so a point within the
                // page gives a cross product of zero or more for all four edges. At 1280 x 960 the
                // first edge goes from (384,144) to (921,172): the centre (640,480) gives 537*336
                // - 28*256 = 173264, while pixel (0,0) gives -66576 and is desk.
                long cross = long(cx[j] - cx[i]) * (y - cy[i]) - long(cy[j] - cy[i]) * (x - cx[i]);
                if (cross < 0) inside = false;
            }
            uint8_t desk = uint8_t(50 + (x * 7 + y * 3) % 23);
            // Dark bars stand in for text: 12 rows out of every 48, broken into dashes 30 pixels
            // long with gaps of 10.
            uint8_t page = uint8_t(((y / 12) % 4 == 0 && x % 40 < 30) ? 60 : 225);
            pixels[size_t(y) * w + x] = inside ? page : desk;
        }
    }
    frame = Image{};
    frame.pData = pixels.data();
    frame.nWidth = w;
    frame.nHeight = h;
    frame.nStride = frame.nStrides[0] = frame.nStrides[1] = w;
    frame.sFormat = FORMAT_NV21;
    frame.nChannels = 3;
    // Returning the vector keeps its heap buffer, so frame.pData stays valid, but only while the
    // caller keeps the returned vector alive and unresized.
    return pixels;
}

}  // namespace

int main() {
    char version[8];
    Utils::GetVersion(version, sizeof version);
    std::printf("library version %s\n", version);

    Image frame;
    std::vector<uint8_t> pixels = MakeFrame(1280, 960, frame);

    Context* ctx = Context::newInstance(OPERATION_MODE_DEFAULT);
    ImageCorrection* ic = ImageCorrection::newInstance(ctx, IMAGE_MODE_DEFAULT);
    Status s = ic->Init();

    RegionCandidate found[4];
    uint16_t n = 0;
    // If Init fails, n stays 0 and s keeps the error, so every later processing step is skipped.
    if (s == SUCCESS)
        s = ic->GetRegionCandidates(&frame, Rect{0, 0, frame.nWidth, frame.nHeight}, 0, 4, &n,
                                    found);
    std::printf("GetRegionCandidates: status %s, %u candidates\n", StatusName(s), unsigned(n));
    for (unsigned i = 0; i < n; ++i)
        std::printf("  #%u cost %.3f: (%d,%d) (%d,%d) (%d,%d) (%d,%d)\n", i + 1, found[i].cost,
                    found[i].corners[0], found[i].corners[1], found[i].corners[2],
                    found[i].corners[3], found[i].corners[4], found[i].corners[5],
                    found[i].corners[6], found[i].corners[7]);

    Rect dims{};
    if (s == SUCCESS && n > 0) s = ic->GetRecitifiedImageDims(&frame, 1, &found[0], 0, &dims);

    Image flat{}, page{};
    if (s == SUCCESS && n > 0) {
        flat.nWidth = page.nWidth = dims.nWidth;
        flat.nHeight = page.nHeight = dims.nHeight;
        // Rounds the pitch up to a multiple of 8, for example width 533 gives 536.
        flat.nStride = flat.nStrides[0] = flat.nStrides[1] = (dims.nWidth + 7) & ~7;
        flat.sFormat = FORMAT_NV21;
        flat.nChannels = 3;
        // Copied before pData is set: both images share one layout, but each gets its own block.
        page = flat;
        const uint32_t bytes = uint32_t(flat.nStrides[0]) * dims.nHeight +
                               uint32_t(flat.nStrides[1]) * (dims.nHeight / 2);
        flat.pData = static_cast<uint8_t*>(Utils::AllocateDeviceMemory(bytes));
        page.pData = static_cast<uint8_t*>(Utils::AllocateDeviceMemory(bytes));
        s = ic->GetRectifiedImages(&frame, 1, &found[0], &flat);
        std::printf("GetRectifiedImages: status %s, page %d x %d\n", StatusName(s), dims.nWidth,
                    dims.nHeight);
        if (s == SUCCESS) {
            s = ic->EnhanceImage(&flat, 0, 0, ENHANCE_MODE_AUTO, &page);
            std::printf("EnhanceImage: status %s\n", StatusName(s));
        }
    }
    Utils::FreeDeviceMemory(flat.pData);
    Utils::FreeDeviceMemory(page.pData);

    ImageCorrection::deleteInstance(ic);
    Context::deleteInstance(ctx);
    // A scan that succeeds but finds no page also exits with 1.
    return s == SUCCESS && n > 0 ? 0 : 1;
}
