// Perspective warp of document quadrilaterals onto upright rectangles.
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "image/image_buffer.h"
#include "image/image_convert.h"
#include "image/image_resize.h"
#include "image/image_rows.h"
#include "image/runtime_logger.h"
#include "platform/status.h"
#include "rectify/rectify.h"
#include "vantix/vantix.h"

namespace ORVA {

namespace {

void CopyRows(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, size_t rowBytes,
              int32_t rows) {
    for (int32_t y = 0; y < rows; ++y) {
        memcpy(dst + static_cast<ptrdiff_t>(y) * dstPitch,
               src + static_cast<ptrdiff_t>(y) * srcPitch, rowBytes);
    }
}

Status FromVantix(int32_t rc) {
    if (rc == VTX_SUCCESS) return SUCCESS;
    return rc == VTX_ERROR_NO_MEMORY ? ERROR_NO_MEMORY : ERROR_PROCESSING_FAILED;
}

// Most memory one working buffer of the warp (the white-padded source, the
// crop of the source box) may take: four times the source image, and never
// less than 256 MiB.  Corners far outside the image (a caller's record, not a
// detection) would otherwise ask for gigabytes of mostly white pixels; such a
// buffer fails like an allocation that the system refused.
int64_t WarpBufferBudget(int32_t sourceWidth, int32_t sourceHeight) {
    const int64_t source = 3 * static_cast<int64_t>(sourceWidth) * sourceHeight;
    return std::max<int64_t>(4 * source, int64_t(256) << 20);
}

// Allocates an RGB888 buffer of at most `budget` bytes (pixels and row
// table), turning every failure form (over the budget, a null block, a row
// table too large to allocate) into false.
bool AllocateRgb(ImageBuffer& buf, int64_t width, int64_t height, int64_t budget) {
    if (width <= 0 || height <= 0 || width > INT32_MAX / 3 || height > INT32_MAX ||
        width * 3 * height > INT32_MAX) {
        return false;
    }
    const int64_t rowCost =
        ((3 * width + 7) & ~int64_t(7)) + static_cast<int64_t>(sizeof(uint8_t*));
    if (rowCost * height > budget) return false;
    try {
        return AllocateBuffer3(buf, static_cast<int32_t>(width), static_cast<int32_t>(height)) != 0;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Does `out` describe pixels that can hold a w x h result in the format that
// will be written into it (NV21, or RGB888 for every other format)?
bool OutputFits(const Image& out) {
    Image probe = out;
    probe.sFormat = out.sFormat == FORMAT_NV21 ? FORMAT_NV21 : FORMAT_RGB888;
    return IsValidImage(&probe);
}

// Does the block of any output record (read as it will be written) share a
// byte with the input's block?
bool AnyOutputOverlaps(const Image& image, uint32_t count, const Image* outs) {
    const uintptr_t a0 = reinterpret_cast<uintptr_t>(image.pData);
    const uintptr_t a1 = a0 + ImageByteSize(&image);
    for (uint32_t i = 0; i < count; ++i) {
        if (outs[i].pData == nullptr) continue;
        Image probe = outs[i];
        probe.sFormat = probe.sFormat == FORMAT_NV21 ? FORMAT_NV21 : FORMAT_RGB888;
        const uintptr_t b0 = reinterpret_cast<uintptr_t>(probe.pData);
        const uintptr_t b1 = b0 + ImageByteSize(&probe);
        if (b0 < a1 && a0 < b1) return true;
    }
    return false;
}

// Pixels [x0, x0 + bw) x [y0, y0 + bh) of `source` (inside the image) as
// packed RGB888 rows: read in place from an RGB888 image, else converted into
// `box`, which is allocated within `budget` like every working buffer.
bool SourceBox(const Image& source, int32_t x0, int32_t y0, int64_t bw, int64_t bh, int64_t budget,
               ImageBuffer& box, const uint8_t*& data, int32_t& pitch) {
    if (source.sFormat == FORMAT_RGB888) {
        pitch = source.nStrides[0];
        data = source.pData + static_cast<ptrdiff_t>(y0) * pitch + 3 * static_cast<ptrdiff_t>(x0);
        return true;
    }
    int32_t xa = 0, xb = 0;
    RowPairColumns(source, x0, static_cast<int32_t>(bw), xa, xb);
    const int32_t ya = y0 & ~1;
    // Whole row pairs; the last pair of an odd-height image uses its second
    // row as scratch.
    const int64_t rows = ((static_cast<int64_t>(y0) + bh - ya) + 1) & ~int64_t(1);
    if (!AllocateRgb(box, xb - xa, rows, budget)) return false;
    for (int32_t y = ya; y < y0 + bh; y += 2) {
        if (ConvertRowPairToRGB888(source, y, xa, xb, box.rows[y - ya], box.stride) != SUCCESS)
            return false;
    }
    pitch = box.stride;
    data = box.rows[y0 - ya] + 3 * static_cast<ptrdiff_t>(x0 - xa);
    return true;
}

// Writes packed RGB888 rows as rows [y, y + rows) of `target` (NV21 or
// RGB888; y even, rows even unless they end the image).
struct RowWriter {
    Image* target = nullptr;
    Status status = SUCCESS;

    static int32_t Write(void* context, int32_t y, int32_t rows, const uint8_t* rgb,
                         int32_t pitch) {
        auto* w = static_cast<RowWriter*>(context);
        w->status = WriteRowsFromRGB888(rgb, pitch, y, rows, *w->target);
        return w->status == SUCCESS ? 0 : 1;
    }
};

// The source box [x0, x0 + width) x [y0, y0 + height) of a non-RGB888 image
// converted to RGB888 as the warp's bands reach it: only the rows a band
// reads, in a window that slides down the box (rows converted once while
// the bands move down, moved to the window's start when it runs out, the
// window grown only when a band reads more rows than it holds).  Each pixel
// equals the one SourceBox converts.
class SourceRowWindow {
public:
    SourceRowWindow(const Image& source, int32_t x0, int32_t y0, int32_t width, int32_t height)
        : source_(source), x0_(x0), y0_(y0), height_(height) {
        RowPairColumns(source, x0, width, xa_, xb_);
        pitch_ = static_cast<size_t>((3 * (xb_ - xa_) + 7) & ~7);
    }

    Status status() const { return status_; }

    static int32_t Rows(void* context, int32_t y0, int32_t y1, const uint8_t** rows,
                        int32_t* stride) {
        auto* w = static_cast<SourceRowWindow*>(context);
        w->status_ = w->Fill(y0, y1, rows);
        *stride = static_cast<int32_t>(w->pitch_);
        return w->status_ == SUCCESS ? 0 : 1;
    }

private:
    // Makes box rows [y0, y1] readable at *rows.
    Status Fill(int32_t y0, int32_t y1, const uint8_t** rows) {
        if (y0 < 0 || y1 < y0 || y1 >= height_) return ERROR_INVALID_PARAM;
        // Image rows [a, b), widened to whole row pairs; the last pair of an
        // odd-height image holds one row and uses its second as scratch.
        const int32_t a = (y0_ + y0) & ~1;
        const int32_t b = (y0_ + y1 + 2) & ~1;
        if (a < done0_ || a > done1_) done0_ = done1_ = base_ = a;  // nothing to keep
        done0_ = std::max(done0_, a);
        if (b - base_ > capacity_) {
            // Keep the rows still read at the start of the window.
            const int32_t kept = done1_ - done0_;
            if (kept > 0 && done0_ != base_) {
                memmove(buffer_.data(), Row(done0_), static_cast<size_t>(kept) * pitch_);
            }
            base_ = done0_;
            if (b - base_ > capacity_) {
                // Half as much again as this band reads, at most the box.
                const int32_t boxRows = ((y0_ + height_ + 1) & ~1) - (y0_ & ~1);
                capacity_ = std::min(boxRows, (b - a) + std::max((b - a) / 2, int32_t(32)));
                capacity_ = std::max(capacity_, b - base_);
                buffer_.resize(static_cast<size_t>(capacity_) * pitch_);
            }
        }
        for (int32_t y = std::max(done1_, a); y < b; y += 2) {
            const Status s =
                ConvertRowPairToRGB888(source_, y, xa_, xb_, Row(y), static_cast<int32_t>(pitch_));
            if (s != SUCCESS) return s;
        }
        done1_ = std::max(done1_, b);
        *rows = Row(y0_ + y0) + 3 * static_cast<ptrdiff_t>(x0_ - xa_);
        return SUCCESS;
    }

    uint8_t* Row(int32_t y) { return buffer_.data() + static_cast<size_t>(y - base_) * pitch_; }

    const Image& source_;
    int32_t x0_, y0_, height_;
    int32_t xa_ = 0, xb_ = 0;
    size_t pitch_ = 0;
    std::vector<uint8_t> buffer_;
    int32_t capacity_ = 0;           // rows the buffer holds
    int32_t base_ = 0;               // image row at the buffer's start (even)
    int32_t done0_ = 0, done1_ = 0;  // image rows [done0_, done1_) converted
    Status status_ = SUCCESS;
};

// Rows of the warp handed to the writer at a time: even, so that the chroma
// rows of an NV21 result are written whole, and small enough to stay in cache.
constexpr int32_t kWarpBandRows = 16;

}  // namespace

Status WarpQuadrilateral(const Image* source, const std::vector<int32_t>& srcCorners,
                         const std::vector<int32_t>& dstCorners, Image* target) {
    if (source == nullptr || target == nullptr) return ERROR_INVALID_PARAM;
    if (target->sFormat != FORMAT_RGB888 && target->sFormat != FORMAT_NV21)
        return ERROR_UNSUPPORTED;
    if (srcCorners.size() != 8 || dstCorners.size() != 8) return ERROR_INVALID_PARAM;
    if (source->pData == nullptr || target->pData == nullptr || source->nWidth <= 0 ||
        source->nHeight <= 0 || target->nWidth <= 0 || target->nHeight <= 0) {
        return ERROR_INVALID_PARAM;
    }
    const int32_t W = source->nWidth;
    const int32_t H = source->nHeight;

    // Identity: a plain copy of the top-left block, when the source holds it
    // (a larger block goes through the warp, which pads it with white).
    const int64_t budget = WarpBufferBudget(W, H);
    if (srcCorners == dstCorners && target->nWidth <= W && target->nHeight <= H) {
        const size_t rowBytes = static_cast<size_t>(target->nWidth) * 3;
        ImageBuffer box;
        const uint8_t* data = nullptr;
        int32_t pitch = 0;
        if (!SourceBox(*source, 0, 0, target->nWidth, target->nHeight, budget, box, data, pitch))
            return ERROR_NO_MEMORY;
        if (target->sFormat == FORMAT_RGB888) {
            CopyRows(data, pitch, target->pData, target->nStrides[0], rowBytes, target->nHeight);
            return SUCCESS;
        }
        RowWriter writer;
        writer.target = target;
        RowWriter::Write(&writer, 0, target->nHeight, data, pitch);
        return writer.status;
    }

    int32_t sx[4], sy[4];
    int32_t minSX = INT32_MAX, maxSX = INT32_MIN, minSY = INT32_MAX, maxSY = INT32_MIN;
    for (int k = 0; k < 4; ++k) {
        sx[k] = srcCorners[2 * k];
        sy[k] = srcCorners[2 * k + 1];
        if (sx[k] < minSX) minSX = sx[k];
        if (sx[k] > maxSX) maxSX = sx[k];
        if (sy[k] < minSY) minSY = sy[k];
        if (sy[k] > maxSY) maxSY = sy[k];
    }

    // White padding around the image for corners outside it.
    const int64_t padLeft = minSX < 0 ? -static_cast<int64_t>(minSX) : 0;
    const int64_t padRight = maxSX >= W ? static_cast<int64_t>(maxSX) - (W - 1) : 0;
    const int64_t padTop = minSY < 0 ? -static_cast<int64_t>(minSY) : 0;
    const int64_t padBottom = maxSY >= H ? static_cast<int64_t>(maxSY) - (H - 1) : 0;
    const bool paddedSource = padLeft != 0 || padRight != 0 || padTop != 0 || padBottom != 0;
    ImageBuffer padded;
    const uint8_t* srcData = nullptr;  // the padded image, when there is one
    int32_t srcPitch = 0;
    if (paddedSource) {
        if (!AllocateRgb(padded, padLeft + W + padRight, padTop + H + padBottom, budget)) {
            return ERROR_NO_MEMORY;
        }
        ImageBuffer& p = padded;
        memset(p.rows[0], 255, static_cast<size_t>(p.stride) * p.height);
        if (ConvertPixels(source->sFormat, source->pData, W, H, source->nStrides[0],
                          source->nStrides[1], FORMAT_RGB888, p.rows[padTop] + 3 * padLeft,
                          p.stride, 0) != SUCCESS)
            return ERROR_NO_MEMORY;
        for (int k = 0; k < 4; ++k) {
            sx[k] += static_cast<int32_t>(padLeft);
            sy[k] += static_cast<int32_t>(padTop);
        }
        minSX += static_cast<int32_t>(padLeft);
        maxSX += static_cast<int32_t>(padLeft);
        minSY += static_cast<int32_t>(padTop);
        maxSY += static_cast<int32_t>(padTop);
        srcData = p.rows[0];
        srcPitch = p.stride;
    }

    int32_t minDX = INT32_MAX, maxDX = INT32_MIN, minDY = INT32_MAX, maxDY = INT32_MIN;
    for (int k = 0; k < 4; ++k) {
        const int32_t x = dstCorners[2 * k], y = dstCorners[2 * k + 1];
        if (x < minDX) minDX = x;
        if (x > maxDX) maxDX = x;
        if (y < minDY) minDY = y;
        if (y > maxDY) maxDY = y;
    }
    if (static_cast<int64_t>(target->nHeight) != static_cast<int64_t>(maxDY) - minDY + 1 ||
        static_cast<int64_t>(target->nWidth) != static_cast<int64_t>(maxDX) - minDX + 1) {
        return ERROR_INVALID_PARAM;
    }

    // One pixel of margin around the source box where the image has room.
    const int32_t m = (minSX >= 1 && minSY >= 1 && maxSX + 1 < W - 1 && maxSY + 1 < H - 1) ? 1 : 0;
    const int32_t ox = minSX - m;
    const int32_t oy = minSY - m;
    // The source box is read where it lies (the padded image, an RGB888
    // source) or converted on its own; nothing else of the source is touched.
    ImageBuffer box;
    const int64_t cropW = static_cast<int64_t>(maxSX) - minSX + 1 + 2 * m;
    const int64_t cropH = static_cast<int64_t>(maxSY) - minSY + 1 + 2 * m;
    const uint8_t* cropData = nullptr;
    int32_t cropPitch = 0;
    // Any other source is converted as the bands reach its rows.
    const bool byRows = !paddedSource && source->sFormat != FORMAT_RGB888;
    if (paddedSource) {
        cropData = srcData + static_cast<ptrdiff_t>(oy) * srcPitch + 3 * static_cast<ptrdiff_t>(ox);
        cropPitch = srcPitch;
    } else if (!byRows &&
               !SourceBox(*source, ox, oy, cropW, cropH, budget, box, cropData, cropPitch)) {
        return ERROR_NO_MEMORY;
    }

    float dstPts[8], srcPts[8];
    for (int k = 0; k < 4; ++k) {
        dstPts[2 * k] = static_cast<float>(dstCorners[2 * k]);
        dstPts[2 * k + 1] = static_cast<float>(dstCorners[2 * k + 1]);
        srcPts[2 * k] = static_cast<float>(sx[k] - ox);
        srcPts[2 * k + 1] = static_cast<float>(sy[k] - oy);
    }
    float coeffs[9];
    ORVA_RETURN_IF_ERROR(FromVantix(vtxGetPerspectiveTransformf32(dstPts, srcPts, coeffs)));
    if (byRows) {
        // The box's rows are converted as the bands read them, each band
        // written into the target while it is in cache.
        SourceRowWindow window(*source, ox, oy, static_cast<int32_t>(cropW),
                               static_cast<int32_t>(cropH));
        RowWriter writer;
        writer.target = target;
        const int32_t rc = vtx3ChannelWarpPerspectiveRowsBandsu8(
            SourceRowWindow::Rows, &window, static_cast<int32_t>(cropW),
            static_cast<int32_t>(cropH), target->nWidth, target->nHeight, coeffs, kWarpBandRows,
            RowWriter::Write, &writer);
        if (window.status() != SUCCESS) return window.status();
        return writer.status != SUCCESS ? writer.status : FromVantix(rc);
    }
    if (target->sFormat == FORMAT_NV21) {
        // Converted band by band into the target while the band is in cache.
        RowWriter writer;
        writer.target = target;
        const int32_t rc = vtx3ChannelWarpPerspectiveBandsu8(
            cropData, static_cast<int32_t>(cropW), static_cast<int32_t>(cropH), cropPitch,
            target->nWidth, target->nHeight, coeffs, kWarpBandRows, RowWriter::Write, &writer);
        return writer.status != SUCCESS ? writer.status : FromVantix(rc);
    }
    return FromVantix(vtx3ChannelWarpPerspectiveu8_v2(
        cropData, static_cast<int32_t>(cropW), static_cast<int32_t>(cropH), cropPitch,
        target->pData, target->nWidth, target->nHeight, target->nStrides[0], coeffs));
}

Status GetRectifiedImages(RuntimeLogger* pLogger, Image* image, uint32_t numOfRegions,
                          RegionCandidate* pRegions, Image* outImages) {
    if (image == nullptr) return ERROR_INVALID_PARAM;
    if (!IsSupportedFormat(image->sFormat)) return ERROR_UNSUPPORTED;
    if (!IsValidImage(image)) return ERROR_INVALID_PARAM;
    if (numOfRegions > 0 && (pRegions == nullptr || outImages == nullptr)) {
        return ERROR_INVALID_PARAM;
    }

    if (pLogger != nullptr) {
        pLogger->StartLog("GetRectifiedImages:input");
        pLogger->DumpImage(*image);
        pLogger->LogImage("input image", *image);
        pLogger->LogInt("numOfRegions", static_cast<int32_t>(numOfRegions));
        pLogger->LogRegions("pRegions[%d]", pRegions, numOfRegions);
    }

    // The warp reads the caller's image where it lies (RGB888) or converts
    // only the box it needs; an RGB888 result goes straight into the output.
    // Outputs that share memory with the input would change it under the
    // warp: then every region reads a private copy made first.
    ImageBuffer copy;
    Image source = *image;
    if (AnyOutputOverlaps(*image, numOfRegions, outImages)) {
        Status status;
        try {
            status = ImageToBuffer(image, FORMAT_RGB888, copy);
        } catch (const std::bad_alloc&) {
            status = ERROR_NO_MEMORY;
        }
        if (status != SUCCESS) return status;
        memset(&source, 0, sizeof source);
        source.pData = copy.rows[0];
        source.nWidth = copy.width;
        source.nHeight = copy.height;
        source.nStride = source.nStrides[0] = copy.stride;
        source.sFormat = FORMAT_RGB888;
        source.nChannels = 3;
    }
    const int32_t W = source.nWidth;
    const int32_t H = source.nHeight;

    for (uint32_t i = 0; i < numOfRegions; ++i) {
        Image& out = outImages[i];
        if (out.pData == nullptr) return ERROR_NO_MEMORY;
        if (out.nWidth % 8 != 0) return ERROR_UNSUPPORTED;
        // The record must describe pixels that hold the whole result.
        if (!OutputFits(out)) return ERROR_INVALID_PARAM;
        const int32_t w = out.nWidth;
        const int32_t h = out.nHeight;
        const bool nv21Out = out.sFormat == FORMAT_NV21;

        // An NV21 result is converted band by band into the output; any other
        // is warped straight into it as RGB888.
        Image direct = out;
        if (!nv21Out) direct.sFormat = FORMAT_RGB888;
        ImagePtr tempImage;

        const int32_t* c = pRegions[i].corners;
        const std::vector<int32_t> srcCorners(c, c + 8);
        const std::vector<int32_t> dstCorners = {0, 0, w - 1, 0, w - 1, h - 1, 0, h - 1};
        Status s;
        try {
            s = WarpQuadrilateral(&source, srcCorners, dstCorners, &direct);
        } catch (const std::bad_alloc&) {
            s = ERROR_NO_MEMORY;
        }
        if (s != SUCCESS) {
            if (tempImage == nullptr) tempImage.reset(CreateImage(h, w, FORMAT_RGB888));
            if (tempImage == nullptr) return ERROR_NO_MEMORY;
            // Safeguard: a plain resize of the axis-aligned block from corner 0
            // to corner 2, kept inside the source.
            int32_t x0 = c[0] < 0 ? 0 : (c[0] >= W ? W - 1 : c[0]);
            int32_t y0 = c[1] < 0 ? 0 : (c[1] >= H ? H - 1 : c[1]);
            int32_t x2 = c[4] < 0 ? 0 : (c[4] >= W ? W - 1 : c[4]);
            int32_t y2 = c[5] < 0 ? 0 : (c[5] >= H ? H - 1 : c[5]);
            if (x2 < x0) {
                const int32_t t = x0;
                x0 = x2;
                x2 = t;
            }
            if (y2 < y0) {
                const int32_t t = y0;
                y0 = y2;
                y2 = t;
            }
            ImageBuffer box;
            const uint8_t* block = nullptr;
            int32_t pitch = 0;
            bool resized = false;
            try {
                resized = SourceBox(source, x0, y0, x2 - x0 + 1, y2 - y0 + 1,
                                    WarpBufferBudget(W, H), box, block, pitch) &&
                          ResizeBilinear(block, x2 - x0 + 1, y2 - y0 + 1, pitch, tempImage->pData,
                                         w, h, tempImage->nStrides[0]) == 0;
            } catch (const std::bad_alloc&) {
                resized = false;
            }
            if (!resized)
                memset(tempImage->pData, 255, static_cast<size_t>(tempImage->nStrides[0]) * h);
        }
        if (tempImage != nullptr)
            ORVA_RETURN_IF_ERROR(
                ConvertImage(tempImage.get(), nv21Out ? FORMAT_NV21 : FORMAT_RGB888, &out));
        if (s != SUCCESS) return s;
    }

    if (pLogger != nullptr) {
        pLogger->AppendTitle("GetRectifiedImages:output");
        if (numOfRegions > 0) pLogger->LogImage("out image", outImages[0]);
    }
    return SUCCESS;
}

}  // namespace ORVA
