/*
 * Stands between the JNI entry points and the library: it checks frame layouts, turns them into
 * the library's image records and runs the calls on one library object. Frames arrive either as a
 * single NV21 block or as three camera planes, which are wrapped in place where their layout
 * allows and packed into a new block otherwise. The checks return an empty string for a good
 * layout and a message otherwise, and they must run before a frame reaches a Session method, as
 * those methods do not check pixel sizes again. Pixels are borrowed from the caller throughout.
 */
#include "session.h"

#include <stdlib.h>
#include <string.h>

#include <new>

namespace orvajni {

using namespace ORVA;

// Counts the bytes up to the last pixel used, so padding after the final row is not demanded. A 6
// x 4 frame with both pitches 8 needs 32 luma bytes, one full chroma row of 8 and a last one of 6:
// 46. Returns 0 if the sizes or strides cannot describe a frame. The products are 64-bit because
// two large int32 values would overflow.
uint64_t Nv21Extent(int32_t width, int32_t height, int32_t lumaPitch, int32_t chromaPitch) {
    if (width <= 0 || height <= 0 || lumaPitch < width) return 0;
    const uint64_t luma = static_cast<uint64_t>(lumaPitch) * static_cast<uint64_t>(height);
    // A single row has no chroma row, as height / 2 is 0, so the extent is just the width and the
    // chroma pitch is not looked at.
    if (height < 2) return luma - static_cast<uint64_t>(lumaPitch) + static_cast<uint64_t>(width);
    if (chromaPitch < width) return 0;
    return luma + static_cast<uint64_t>(chromaPitch) * static_cast<uint64_t>(height / 2 - 1) +
           static_cast<uint64_t>(width);
}

std::string CheckNv21(const Nv21Block& block) {
    if (block.data == nullptr) return "no pixel data";
    if (block.width <= 0 || block.height <= 0)
        return "width and height must be positive (got " + std::to_string(block.width) + " x " +
               std::to_string(block.height) + ")";
    // The sizes are known to be positive by now, so an extent of 0 can only come from a stride,
    // which is what the message says.
    const uint64_t need = Nv21Extent(block.width, block.height, block.lumaPitch, block.chromaPitch);
    if (need == 0)
        return "row stride shorter than the width (" + std::to_string(block.lumaPitch) + ", " +
               std::to_string(block.chromaPitch) + " < " + std::to_string(block.width) + ")";
    if (need > static_cast<uint64_t>(INT32_MAX)) return "frame too large";
    if (need > block.bytes)
        return "NV21 frame of " + std::to_string(block.width) + " x " +
               std::to_string(block.height) + " needs " + std::to_string(need) + " bytes, got " +
               std::to_string(block.bytes);
    return std::string();
}

// Describes the block without copying it. The record points at the caller's pixels, which must
// stay valid while it is used; the same function serves input frames and output pages.
Image Nv21Image(const Nv21Block& block) {
    Image image{};
    image.pData = block.data;
    image.nWidth = block.width;
    image.nHeight = block.height;
    image.nStride = image.nStrides[0] = block.lumaPitch;
    image.nStrides[1] = block.chromaPitch;
    image.sFormat = FORMAT_NV21;
    image.nChannels = 3;
    return image;
}

namespace {

// Bytes a plane of `rows` rows of `count` samples spaced `step` bytes apart,
// rows `pitch` bytes apart, occupies up to its last sample.
uint64_t PlaneExtent(int32_t rows, int32_t count, int32_t step, int32_t pitch) {
    // Only the last sample itself is counted, not the gap after it: 240 rows of 320 samples, step
    // 2 and pitch 640, give 640 * 239 + 2 * 319 + 1 = 153,599, one less than 240 full rows. rows
    // and count must be at least 1, which CheckPlanes ensures first.
    return static_cast<uint64_t>(pitch) * static_cast<uint64_t>(rows - 1) +
           static_cast<uint64_t>(step) * static_cast<uint64_t>(count - 1) + 1;
}

}  // namespace

std::string CheckPlanes(const CameraPlanes& p) {
    if (p.y == nullptr || p.u == nullptr || p.v == nullptr) return "a plane has no pixel data";
    if (p.width <= 0 || p.height <= 0)
        return "width and height must be positive (got " + std::to_string(p.width) + " x " +
               std::to_string(p.height) + ")";
    if (p.yRowStride < p.width) return "luma row stride shorter than the width";
    if (p.uvPixelStride < 1 || p.uvPixelStride > 2) return "chroma pixel stride must be 1 or 2";
    // Odd sizes round up, because the last column or row still has a chroma sample: a width of 641
    // gives 321 samples.
    const int32_t cw = (p.width + 1) / 2;
    const int32_t ch = (p.height + 1) / 2;
    if (p.uvRowStride < static_cast<int64_t>(p.uvPixelStride) * (cw - 1) + 1)
        return "chroma row stride shorter than a chroma row";
    if (PlaneExtent(p.height, p.width, 1, p.yRowStride) > p.yBytes)
        return "luma plane smaller than its strides describe";
    const uint64_t chroma = PlaneExtent(ch, cw, p.uvPixelStride, p.uvRowStride);
    if (chroma > p.uBytes || chroma > p.vBytes)
        return "chroma plane smaller than its strides describe";
    // A packed frame takes at most 1.5 bytes per pixel, so limiting 2 bytes per pixel to INT32_MAX
    // also keeps the output of PackPlanes below the limit CheckNv21 sets.
    if (static_cast<uint64_t>(p.width) * static_cast<uint64_t>(p.height) * 2 > INT32_MAX)
        return "frame too large";
    return std::string();
}

Nv21Block WrapPlanes(const CameraPlanes& p) {
    Nv21Block block;
    // NV21 in one block: V plane right after the luma rows, U one byte after V.
    if (p.uvPixelStride != 2 || p.height < 2 || p.u != p.v + 1 ||
        p.v != p.y + static_cast<size_t>(p.yRowStride) * static_cast<size_t>(p.height))
        return block;
    // The library reads `width` bytes of each chroma row; the last of them may
    // be the U plane's last sample, so both planes' ends bound the block.
    const uint8_t* end = p.y + p.yBytes;
    if (p.v + p.vBytes > end) end = p.v + p.vBytes;
    if (p.u + p.uBytes > end) end = p.u + p.uBytes;
    block.data = const_cast<uint8_t*>(p.y);
    block.bytes = static_cast<size_t>(end - p.y);
    block.width = p.width;
    block.height = p.height;
    block.lumaPitch = p.yRowStride;
    block.chromaPitch = p.uvRowStride;
    // The planes can pass CheckPlanes and still fail here: at width 640 and pixel stride 2 a
    // chroma row stride of 639 is enough there but shorter than NV21 needs. A null pointer sends
    // the caller to PackPlanes, which copes with it.
    if (!CheckNv21(block).empty()) block.data = nullptr;
    return block;
}

// Copies the planes into a tight block, dropping row padding and interleaving V before U. It
// relies on CheckPlanes having passed, as nothing is bounds-checked here. The returned block
// points into out and is valid until out is resized or destroyed.
Nv21Block PackPlanes(const CameraPlanes& p, std::vector<uint8_t>& out) {
    const size_t w = static_cast<size_t>(p.width);
    // Rounds down, unlike CheckPlanes: NV21 as used here has height / 2 chroma rows, so with 5
    // luma rows the third chroma row is left out.
    const size_t chromaRows = static_cast<size_t>(p.height / 2);
    out.resize(w * static_cast<size_t>(p.height) + w * chromaRows);
    for (int32_t y = 0; y < p.height; ++y)
        memcpy(out.data() + w * static_cast<size_t>(y),
               p.y + static_cast<size_t>(p.yRowStride) * static_cast<size_t>(y), w);
    uint8_t* chroma = out.data() + w * static_cast<size_t>(p.height);
    const size_t pairs = w / 2;
    for (size_t r = 0; r < chromaRows; ++r) {
        const uint8_t* v = p.v + static_cast<size_t>(p.uvRowStride) * r;
        const uint8_t* u = p.u + static_cast<size_t>(p.uvRowStride) * r;
        uint8_t* d = chroma + w * r;
        for (size_t i = 0; i < pairs; ++i) {
            // Stepping by the pixel stride covers both plane layouts: 1 for separate samples, 2
            // for interleaved ones.
            d[2 * i] = v[i * static_cast<size_t>(p.uvPixelStride)];
            d[2 * i + 1] = u[i * static_cast<size_t>(p.uvPixelStride)];
        }
        // An odd width leaves one byte after the pairs, and it takes a V. With w = 5, two pairs
        // fill d[0] to d[3] and d[4] gets the third V sample, which exists because CheckPlanes
        // rounded the count up.
        if (w & 1) d[w - 1] = v[pairs * static_cast<size_t>(p.uvPixelStride)];
    }
    Nv21Block block;
    block.data = out.data();
    block.bytes = out.size();
    block.width = p.width;
    block.height = p.height;
    block.lumaPitch = block.chromaPitch = p.width;
    return block;
}

// Builds the context, then the object on top of it, then initialises the object. A failed step
// returns early, so status_ takes Init's result only if both exist; nativeCreate reads it to
// decide whether to keep the session.
Session::Session() {
    context_ = Context::newInstance(OPERATION_MODE_DEFAULT);
    if (context_ == nullptr) return;
    object_ = ImageCorrection::newInstance(context_, IMAGE_MODE_DEFAULT);
    if (object_ == nullptr) return;
    status_ = object_->Init();
}

Session::~Session() {
    // The object was created from the context, so it goes first. The null tests cover a
    // constructor that stopped halfway.
    if (object_ != nullptr) ImageCorrection::deleteInstance(object_);
    if (context_ != nullptr) Context::deleteInstance(context_);
}

Status Session::Detect(const Nv21Block& frame, int32_t maxCandidates,
                       std::vector<RegionCandidate>& found) {
    found.clear();
    // The library reports the count through a uint16_t, so a limit above 65,535 could not be
    // answered.
    if (maxCandidates <= 0 || maxCandidates > UINT16_MAX) return ERROR_INVALID_PARAM;
    Image image = Nv21Image(frame);
    // The library writes straight into the vector, so it must have its full size before the call.
    // Afterwards it shrinks to what was found: a limit of 10 with 2 hits leaves 2 entries, and a
    // failure leaves none.
    found.resize(static_cast<size_t>(maxCandidates));
    uint16_t n = 0;
    const Rect whole{0, 0, frame.width, frame.height};
    const Status s =
        object_->GetRegionCandidates(&image, whole, 0, maxCandidates, &n, found.data());
    found.resize(s == SUCCESS ? n : 0);
    return s;
}

Status Session::Dims(int32_t width, int32_t height, const RegionCandidate& region, Rect& dims) {
    // Must come before the casts below: a negative size would turn into a huge size_t.
    if (width <= 0 || height <= 0) return ERROR_INVALID_PARAM;
    // The estimate reads only the frame's size; the record still needs pixels
    // that may be read (the debug log dumps them): zero pages from calloc,
    // which cost nothing until touched.
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    uint8_t* grey = static_cast<uint8_t*>(calloc(bytes, 1));
    if (grey == nullptr) return ERROR_NO_MEMORY;
    Image image{};
    image.pData = grey;
    image.nWidth = width;
    image.nHeight = height;
    image.nStride = image.nStrides[0] = width;
    image.sFormat = FORMAT_GRAY;
    image.nChannels = 1;
    // The library takes a non-const pointer, so it gets a copy and the caller's candidate stays as
    // it was. Rectify does the same.
    RegionCandidate copy = region;
    const Status s = object_->GetRecitifiedImageDims(&image, 1, &copy, 0, &dims);
    free(grey);
    return s;
}

Status Session::Rectify(const Nv21Block& frame, const RegionCandidate& region,
                        const Nv21Block& page) {
    Image image = Nv21Image(frame);
    // flat wraps the caller's page, so the library writes its result directly into those pixels
    // and no copy follows.
    Image flat = Nv21Image(page);
    RegionCandidate copy = region;
    return object_->GetRectifiedImages(&image, 1, &copy, &flat);
}

Status Session::Enhance(const Nv21Block& page, int32_t mode, const Nv21Block& out) {
    Image in = Nv21Image(page);
    Image result = Nv21Image(out);
    return object_->EnhanceImage(&in, 0, 0, mode, &result);
}

Status Session::DetectMoire(const Nv21Block& frame, bool& isMoire) {
    Image image = Nv21Image(frame);
    uint8_t flag = 0;
    const Status s = object_->DetectMoirePattern(&image, &flag, nullptr);
    // Set on failure too, to false, so the caller's variable has a definite value whatever the
    // status.
    isMoire = s == SUCCESS && flag != 0;
    return s;
}

}  // namespace orvajni
