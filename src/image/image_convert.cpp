// Public-image records the library allocates itself, copies between them and
// the conversions between the four supported pixel layouts.
#include "image/image_convert.h"

#include <stdlib.h>
#include <string.h>

#include "vantix/vantix.h"

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#define ORVA_IMAGE_NEON 1
#endif

namespace ORVA {

namespace {

constexpr uint64_t kMaxImageBytes = INT32_MAX;

// Bytes of pixel data in one row of the first plane.
uint64_t RowBytes(int32_t format, int32_t width) {
    const uint64_t w = static_cast<uint64_t>(width);
    switch (format) {
        case FORMAT_RGB888: return 3 * w;
        case FORMAT_RGBA8888: return 4 * w;
        default: return w;  // GRAY, and the luma plane of NV21
    }
}

// Checks that a w x h image of `format` with first-plane pitch p0 and chroma
// pitch p1 is addressable and returns the bytes its block must hold.  The
// chroma plane of NV21 (h / 2 rows of w bytes) follows p0 * h bytes of luma.
bool CheckLayout(int32_t format, int32_t w, int32_t h, int32_t p0, int32_t p1, uint64_t* bytes) {
    if (!IsSupportedFormat(format) || w <= 0 || h <= 0) return false;
    if (p0 <= 0 || static_cast<uint64_t>(p0) < RowBytes(format, w)) return false;
    uint64_t total = static_cast<uint64_t>(p0) * static_cast<uint64_t>(h);
    if (format == FORMAT_NV21 && h >= 2) {
        if (p1 < w) return false;
        total += static_cast<uint64_t>(p1) * static_cast<uint64_t>(h / 2);
    }
    if (total > kMaxImageBytes) return false;
    if (bytes) *bytes = total;
    return true;
}

bool Overlaps(const uint8_t* a, size_t aBytes, const uint8_t* b, size_t bBytes) {
    const uintptr_t a0 = reinterpret_cast<uintptr_t>(a), b0 = reinterpret_cast<uintptr_t>(b);
    return a0 < b0 + bBytes && b0 < a0 + aBytes;
}

// Extent in bytes of `rows` rows of `rowBytes` bytes at pitch `pitch`.
size_t PlaneExtent(size_t pitch, size_t rowBytes, size_t rows) {
    return rows == 0 ? 0 : pitch * (rows - 1) + rowBytes;
}

// Copies `rows` rows of `rowBytes` bytes; planes with equal pitches move as
// one block (never past the last row's pixels).
void CopyPlane(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
               size_t rowBytes, int32_t rows) {
    if (rows <= 0 || rowBytes == 0 || (src == dst && srcPitch == dstPitch)) return;
    if (srcPitch == dstPitch) {
        memmove(dst, src, PlaneExtent(static_cast<size_t>(srcPitch), rowBytes, rows));
        return;
    }
    for (int32_t y = 0; y < rows; ++y)
        memmove(dst + static_cast<size_t>(y) * dstPitch, src + static_cast<size_t>(y) * srcPitch,
                rowBytes);
}

// g -> (g, g, g), sixteen pixels per step.
inline void ExpandGrayRow3(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t w) {
    int32_t x = 0;
#ifdef ORVA_IMAGE_NEON
    for (; x + 16 <= w; x += 16) {
        const uint8x16_t g = vld1q_u8(s + x);
        uint8x16x3_t v;
        v.val[0] = g;
        v.val[1] = g;
        v.val[2] = g;
        vst3q_u8(d + 3 * x, v);
    }
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Four pixels fill three little-endian words; the compiler widens the
    // sixteen-pixel block into vector shuffles where the target has them.
    for (; x + 16 <= w; x += 16) {
        uint32_t out[12];
        for (int k = 0; k < 4; ++k) {
            const uint32_t g0 = s[x + 4 * k], g1 = s[x + 4 * k + 1];
            const uint32_t g2 = s[x + 4 * k + 2], g3 = s[x + 4 * k + 3];
            out[3 * k] = g0 * 0x010101u | g1 << 24;
            out[3 * k + 1] = g1 * 0x0101u | g2 * 0x01010000u;
            out[3 * k + 2] = g2 | g3 * 0x01010100u;
        }
        memcpy(d + 3 * x, out, sizeof(out));
    }
#endif
    for (; x < w; ++x) {
        const uint8_t g = s[x];
        d[3 * x] = g;
        d[3 * x + 1] = g;
        d[3 * x + 2] = g;
    }
}

// g -> (g, g, g, 255), sixteen pixels per step.
inline void ExpandGrayRow4(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t w) {
    int32_t x = 0;
#ifdef ORVA_IMAGE_NEON
    const uint8x16_t alpha = vdupq_n_u8(255);
    for (; x + 16 <= w; x += 16) {
        const uint8x16_t g = vld1q_u8(s + x);
        uint8x16x4_t v;
        v.val[0] = g;
        v.val[1] = g;
        v.val[2] = g;
        v.val[3] = alpha;
        vst4q_u8(d + 4 * x, v);
    }
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; x + 16 <= w; x += 16) {
        uint32_t out[16];
        for (int k = 0; k < 16; ++k) out[k] = s[x + k] * 0x00010101u | 0xFF000000u;
        memcpy(d + 4 * x, out, sizeof(out));
    }
#endif
    for (; x < w; ++x) {
        const uint8_t g = s[x];
        d[4 * x] = g;
        d[4 * x + 1] = g;
        d[4 * x + 2] = g;
        d[4 * x + 3] = 255;
    }
}

// Grey expansion into 3 or 4 bytes per pixel.  Overlapping blocks go pixel by
// pixel in memory order (same arithmetic, no vector loads ahead of stores).
void ExpandGray(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w,
                int32_t h, int bpp) {
    const size_t srcExtent = PlaneExtent(srcPitch, w, h);
    const size_t dstExtent = PlaneExtent(dstPitch, static_cast<size_t>(w) * bpp, h);
    if (!Overlaps(src, srcExtent, dst, dstExtent)) {
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* s = src + static_cast<size_t>(y) * srcPitch;
            uint8_t* d = dst + static_cast<size_t>(y) * dstPitch;
            if (bpp == 3)
                ExpandGrayRow3(s, d, w);
            else
                ExpandGrayRow4(s, d, w);
        }
        return;
    }
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src + static_cast<size_t>(y) * srcPitch;
        uint8_t* d = dst + static_cast<size_t>(y) * dstPitch;
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t g = s[x];
            for (int c = 0; c < 3; ++c) d[bpp * x + c] = g;
            if (bpp == 4) d[4 * x + 3] = 255;
        }
    }
}

// Rows of a strip through a packed temporary of `bytesPerRow` bytes per row:
// even, so 4:2:0 chroma rows never straddle two strips.
int32_t StripRows(size_t bytesPerRow, int32_t h) {
    const size_t target = 256u * 1024u;
    size_t rows = target / (bytesPerRow ? bytesPerRow : 1);
    rows &= ~static_cast<size_t>(1);
    if (rows < 2) rows = 2;
    return rows >= static_cast<size_t>(h) ? h : static_cast<int32_t>(rows);
}

inline Status FromVtx(int32_t rc) { return rc == 0 ? SUCCESS : ERROR_NO_MEMORY; }

// The 4:2:0 primitives write (Cb, Cr) pairs; NV21 stores (Cr, Cb).
Status SwapChromaInPlace(uint8_t* chroma, int32_t w, int32_t chromaRows, int32_t pitch) {
    if (w / 2 == 0 || chromaRows <= 0) return SUCCESS;
    return FromVtx(vtxColorCbCrSwapu8(chroma, w / 2, chromaRows, pitch, chroma, pitch));
}

Status GrayToNV21(const uint8_t* src, int32_t w, int32_t h, int32_t S0, uint8_t* dstY,
                  uint8_t* dstC, int32_t D0, int32_t D1) {
    const size_t rgbPitch = 3 * static_cast<size_t>(w);
    const int32_t strip = StripRows(rgbPitch, h);
    uint8_t* rgb = static_cast<uint8_t*>(malloc(rgbPitch * static_cast<size_t>(strip)));
    if (rgb == nullptr) return ERROR_NO_MEMORY;
    Status st = SUCCESS;
    for (int32_t y0 = 0; y0 < h && st == SUCCESS; y0 += strip) {
        const int32_t n = h - y0 < strip ? h - y0 : strip;
        ExpandGray(src + static_cast<size_t>(y0) * S0, S0, rgb, static_cast<int32_t>(rgbPitch), w,
                   n, 3);
        uint8_t* c = dstC + static_cast<size_t>(y0 / 2) * D1;
        st = FromVtx(
            vtxColorRGB888ToYCbCr420PseudoPlanaru8(rgb, w, n, static_cast<int32_t>(rgbPitch),
                                                   dstY + static_cast<size_t>(y0) * D0, c, D0, D1));
        if (st == SUCCESS) st = SwapChromaInPlace(c, w, n / 2, D1);
    }
    free(rgb);
    return st;
}

Status RGBAToGray(const uint8_t* src, int32_t w, int32_t h, int32_t S0, uint8_t* dst, int32_t D0) {
    const size_t rgbPitch = 3 * static_cast<size_t>(w);
    const int32_t strip = StripRows(rgbPitch, h);
    uint8_t* rgb = static_cast<uint8_t*>(malloc(rgbPitch * static_cast<size_t>(strip)));
    if (rgb == nullptr) return ERROR_NO_MEMORY;
    Status st = SUCCESS;
    for (int32_t y0 = 0; y0 < h && st == SUCCESS; y0 += strip) {
        const int32_t n = h - y0 < strip ? h - y0 : strip;
        st = FromVtx(vtxColorRGBA8888ToRGB888u8(src + static_cast<size_t>(y0) * S0, w, n, S0, rgb,
                                                static_cast<int32_t>(rgbPitch)));
        if (st == SUCCESS)
            st = FromVtx(vtxColorRGB888ToGrayu8(rgb, w, n, static_cast<int32_t>(rgbPitch),
                                                dst + static_cast<size_t>(y0) * D0, D0));
    }
    free(rgb);
    return st;
}

// NV21 row pair y of the planes `luma` and `chroma` (pitches S0 and S1, h
// rows of luma), columns [x, x + cols), to RGB888 (bpp 3) or RGBA8888 (bpp 4)
// rows d and d + D, converted straight from NV21's red-first order.  Rows y
// and y + 1 share chroma row y / 2; the lone last row of an odd height is
// converted alone with the last chroma row that exists, and an image without
// a whole chroma row or pair converts with neutral chroma.  `chroma` is read
// only when such a row exists.
Status NV21RowPairToPacked(const uint8_t* luma, const uint8_t* chroma, int32_t S0, int32_t S1,
                           int32_t h, int32_t y, int32_t x, int32_t cols, uint8_t* d, int32_t D,
                           int bpp) {
    const int32_t pairs = cols / 2, chromaRows = h / 2;
    const int32_t cy = y / 2 < chromaRows - 1 ? y / 2 : chromaRows - 1;
    const uint8_t* c =
        chromaRows > 0 && pairs > 0 ? chroma + static_cast<size_t>(cy) * S1 + x : nullptr;
    const uint8_t* y0 = luma + static_cast<size_t>(y) * S0 + x;
    const uint8_t* y1 = y + 1 < h ? y0 + S0 : nullptr;
    uint8_t* d1 = y1 != nullptr ? d + D : nullptr;
    const int32_t n = c != nullptr ? pairs : 0;
    const int32_t r = bpp == 3 ? vtxColorYCrCb420RowsToRGB888u8(y0, y1, c, n, cols, d, d1)
                               : vtxColorYCrCb420RowsToRGBA8888u8(y0, y1, c, n, cols, d, d1);
    return r == 0 ? SUCCESS : ERROR_INVALID_PARAM;
}

// NV21 -> RGB888 (bpp 3) or RGBA8888 (bpp 4), a row pair at a time, both
// planes read in place.
Status NV21ToPacked(const uint8_t* srcY, const uint8_t* srcC, int32_t w, int32_t h, int32_t S0,
                    int32_t S1, uint8_t* dst, int32_t D0, int bpp) {
    for (int32_t y = 0; y < h; y += 2) {
        const Status st = NV21RowPairToPacked(srcY, srcC, S0, S1, h, y, 0, w,
                                              dst + static_cast<size_t>(y) * D0, D0, bpp);
        if (st != SUCCESS) return st;
    }
    return SUCCESS;
}

// Returns a copy of `image` that describes its block as `format`.
Image AsFormat(const Image& image, int32_t format) {
    Image copy = image;
    copy.sFormat = format;
    return copy;
}

}  // namespace

bool IsSupportedFormat(int32_t format) {
    return format == FORMAT_GRAY || format == FORMAT_NV21 || format == FORMAT_RGB888 ||
           format == FORMAT_RGBA8888;
}

bool IsValidImage(const Image* image) {
    return image != nullptr && image->pData != nullptr &&
           CheckLayout(image->sFormat, image->nWidth, image->nHeight, image->nStrides[0],
                       image->nStrides[1], nullptr);
}

uint64_t ImageByteSize(const Image* image) {
    uint64_t bytes = 0;
    if (!IsValidImage(image)) return 0;
    CheckLayout(image->sFormat, image->nWidth, image->nHeight, image->nStrides[0],
                image->nStrides[1], &bytes);
    return bytes;
}

Image* CreateImage(int32_t height, int32_t width, int32_t format) {
    if (format != FORMAT_NV21 && format != FORMAT_RGB888) return nullptr;
    if (width <= 0 || height <= 0) return nullptr;
    const uint64_t pitch = (RowBytes(format, width) + 7u) & ~7ull;
    const uint64_t rows = format == FORMAT_NV21
                              ? static_cast<uint64_t>(height) + static_cast<uint64_t>(height / 2)
                              : static_cast<uint64_t>(height);
    if (pitch > kMaxImageBytes || pitch * rows > kMaxImageBytes) return nullptr;

    Image* image = static_cast<Image*>(vtxMemAlloc(sizeof(Image), 16));
    if (image == nullptr) return nullptr;
    memset(image, 0, sizeof(Image));
    image->pData = static_cast<uint8_t*>(vtxMemAlloc(static_cast<uint32_t>(pitch * rows), 16));
    if (image->pData == nullptr) {
        vtxMemFree(image);
        return nullptr;
    }
    image->nWidth = width;
    image->nHeight = height;
    image->nStride = static_cast<int32_t>(pitch);
    image->nStrides[0] = static_cast<int32_t>(pitch);
    image->nStrides[1] = format == FORMAT_NV21 ? static_cast<int32_t>(pitch) : 0;
    image->nStrides[2] = 0;
    image->sFormat = format;
    image->nChannels = 3;
    return image;
}

void DestroyImage(Image* image) {
    if (image == nullptr) return;
    if (image->pData != nullptr) {
        vtxMemFree(image->pData);
        image->pData = nullptr;
    }
    vtxMemFree(image);
}

Image* CreatePaddedCopy(const Image* source, int32_t padX, int32_t padY) {
    if (!IsValidImage(source)) return nullptr;
    const int64_t width = static_cast<int64_t>(source->nWidth) + padX;
    const int64_t height = static_cast<int64_t>(source->nHeight) + padY;
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return nullptr;
    Image* padded =
        CreateImage(static_cast<int32_t>(height), static_cast<int32_t>(width), source->sFormat);
    if (padded == nullptr) return nullptr;

    const int32_t h = padded->nHeight;
    const size_t lumaBytes = static_cast<size_t>(padded->nStrides[0]) * h;
    if (padded->sFormat == FORMAT_NV21) {
        memset(padded->pData, 0, lumaBytes);
        memset(padded->pData + lumaBytes, 0, static_cast<size_t>(padded->nStrides[1]) * (h / 2));
    } else {
        memset(padded->pData, 0, lumaBytes);
    }

    if (padX >= 0 && padY >= 0) {
        const int32_t sw = source->nWidth, sh = source->nHeight;
        if (source->sFormat == FORMAT_RGB888) {
            CopyPlane(source->pData, source->nStrides[0], padded->pData, padded->nStrides[0],
                      3 * static_cast<size_t>(sw), sh);
        } else {
            CopyPlane(source->pData, source->nStrides[0], padded->pData, padded->nStrides[0],
                      static_cast<size_t>(sw), sh);
            CopyPlane(source->pData + static_cast<size_t>(source->nStrides[0]) * sh,
                      source->nStrides[1], padded->pData + lumaBytes, padded->nStrides[1],
                      static_cast<size_t>(sw), sh / 2);
        }
    }
    return padded;
}

void CopyImageRegion(const Image* source, Image* destination) {
    if (!IsValidImage(source) || destination == nullptr) return;
    const int32_t format = source->sFormat;
    if (format != FORMAT_RGB888 && format != FORMAT_NV21) return;
    const Image dstAsSource = AsFormat(*destination, format);
    if (!IsValidImage(&dstAsSource)) return;
    const int32_t w = destination->nWidth, h = destination->nHeight;
    if (source->nWidth < w || source->nHeight < h) return;
    if (format == FORMAT_RGB888) {
        CopyPlane(source->pData, source->nStrides[0], destination->pData, destination->nStrides[0],
                  3 * static_cast<size_t>(w), h);
        return;
    }
    CopyPlane(source->pData, source->nStrides[0], destination->pData, destination->nStrides[0],
              static_cast<size_t>(w), h);
    CopyPlane(source->pData + static_cast<size_t>(source->nStrides[0]) * source->nHeight,
              source->nStrides[1],
              destination->pData + static_cast<size_t>(destination->nStrides[0]) * h,
              destination->nStrides[1], static_cast<size_t>(w), h / 2);
}

Status ConvertPixels(int32_t srcFormat, const uint8_t* src, int32_t width, int32_t height,
                     int32_t srcStride0, int32_t srcStride1, int32_t dstFormat, uint8_t* dst,
                     int32_t dstStride0, int32_t dstStride1) {
    if (!IsSupportedFormat(srcFormat) || !IsSupportedFormat(dstFormat)) return ERROR_UNSUPPORTED;
    if (src == nullptr || dst == nullptr) return ERROR_INVALID_PARAM;
    if (!CheckLayout(srcFormat, width, height, srcStride0, srcStride1, nullptr) ||
        !CheckLayout(dstFormat, width, height, dstStride0, dstStride1, nullptr))
        return ERROR_INVALID_PARAM;

    const int32_t w = width, h = height;
    // A chroma pitch is only meaningful with at least one chroma row; with a
    // single row nothing is read or written there, so any row length will do.
    const int32_t S0 = srcStride0, D0 = dstStride0;
    const int32_t S1 = h >= 2 ? srcStride1 : w, D1 = h >= 2 ? dstStride1 : w;
    // Chroma planes follow the luma plane; only formed for NV21 sides.
    const uint8_t* srcC = src + static_cast<size_t>(S0) * h;
    uint8_t* dstC = dst + static_cast<size_t>(D0) * h;
    const size_t wBytes = static_cast<size_t>(w);

    switch (srcFormat) {
        case FORMAT_GRAY:
            switch (dstFormat) {
                case FORMAT_GRAY: CopyPlane(src, S0, dst, D0, wBytes, h); return SUCCESS;
                case FORMAT_NV21: return GrayToNV21(src, w, h, S0, dst, dstC, D0, D1);
                case FORMAT_RGB888: ExpandGray(src, S0, dst, D0, w, h, 3); return SUCCESS;
                default: ExpandGray(src, S0, dst, D0, w, h, 4); return SUCCESS;
            }
        case FORMAT_NV21:
            switch (dstFormat) {
                case FORMAT_GRAY: CopyPlane(src, S0, dst, D0, wBytes, h); return SUCCESS;
                case FORMAT_NV21:
                    CopyPlane(src, S0, dst, D0, wBytes, h);
                    CopyPlane(srcC, S1, dstC, D1, wBytes, h / 2);
                    return SUCCESS;
                case FORMAT_RGB888: return NV21ToPacked(src, srcC, w, h, S0, S1, dst, D0, 3);
                default: return NV21ToPacked(src, srcC, w, h, S0, S1, dst, D0, 4);
            }
        case FORMAT_RGB888:
            switch (dstFormat) {
                case FORMAT_GRAY: return FromVtx(vtxColorRGB888ToGrayu8(src, w, h, S0, dst, D0));
                case FORMAT_NV21: {
                    const Status st = FromVtx(
                        vtxColorRGB888ToYCbCr420PseudoPlanaru8(src, w, h, S0, dst, dstC, D0, D1));
                    return st == SUCCESS ? SwapChromaInPlace(dstC, w, h / 2, D1) : st;
                }
                case FORMAT_RGB888: CopyPlane(src, S0, dst, D0, 3 * wBytes, h); return SUCCESS;
                default: return FromVtx(vtxColorRGB888ToRGBA8888u8(src, w, h, S0, dst, D0));
            }
        default:  // FORMAT_RGBA8888
            switch (dstFormat) {
                case FORMAT_GRAY: return RGBAToGray(src, w, h, S0, dst, D0);
                case FORMAT_NV21: {
                    const Status st = FromVtx(
                        vtxColorRGBA8888ToYCbCr420PseudoPlanaru8(src, w, h, S0, dst, dstC, D0, D1));
                    return st == SUCCESS ? SwapChromaInPlace(dstC, w, h / 2, D1) : st;
                }
                case FORMAT_RGB888:
                    return FromVtx(vtxColorRGBA8888ToRGB888u8(src, w, h, S0, dst, D0));
                default: CopyPlane(src, S0, dst, D0, 4 * wBytes, h); return SUCCESS;
            }
    }
}

namespace {

// Destination record able to take a w x h image in `format` at its own
// pitches.  An NV21 destination must have exactly h rows: its chroma plane is
// addressed at nStrides[0] * h.
bool DestinationFits(const Image& destination, int32_t format, int32_t w, int32_t h) {
    const Image asFormat = AsFormat(destination, format);
    if (!IsValidImage(&asFormat)) return false;
    if (destination.nWidth < w || destination.nHeight < h) return false;
    return format != FORMAT_NV21 || destination.nHeight == h;
}

}  // namespace

Status ConvertImage(const Image* source, int32_t dstFormat, Image* destination) {
    if (source == nullptr || destination == nullptr) return ERROR_INVALID_PARAM;
    if (!IsSupportedFormat(source->sFormat) || !IsSupportedFormat(dstFormat))
        return ERROR_UNSUPPORTED;
    if (!IsValidImage(source) ||
        !DestinationFits(*destination, dstFormat, source->nWidth, source->nHeight))
        return ERROR_INVALID_PARAM;
    return ConvertPixels(source->sFormat, source->pData, source->nWidth, source->nHeight,
                         source->nStrides[0], source->nStrides[1], dstFormat, destination->pData,
                         destination->nStrides[0], destination->nStrides[1]);
}

Status ImageToBuffer(const Image* source, int32_t format, ImageBuffer& buffer) {
    if (format != FORMAT_RGB888) return ERROR_UNSUPPORTED;
    if (source == nullptr) return ERROR_INVALID_PARAM;
    if (!IsSupportedFormat(source->sFormat)) return ERROR_UNSUPPORTED;
    if (!IsValidImage(source)) return ERROR_INVALID_PARAM;
    const bool reuse = buffer.rows != nullptr && buffer.width != 0 &&
                       buffer.width == source->nWidth && buffer.height == source->nHeight &&
                       buffer.bytesPerPixel == 3;
    if (!reuse && !AllocateBuffer3(buffer, source->nWidth, source->nHeight)) return ERROR_NO_MEMORY;
    return ConvertPixels(source->sFormat, source->pData, source->nWidth, source->nHeight,
                         source->nStrides[0], source->nStrides[1], FORMAT_RGB888, buffer.rows[0],
                         buffer.stride, 0);
}

void RowPairColumns(const Image& image, int32_t x0, int32_t cols, int32_t& xa, int32_t& xb) {
    xa = x0;
    xb = x0 + cols;
    if (image.sFormat != FORMAT_NV21) return;
    // Pixel x reads chroma pair min(x / 2, w / 2 - 1): start on a pair, end
    // on a pair or at the image's edge, and never keep the lone last pixel
    // of an odd width apart from the pair it shares.
    const int32_t w = image.nWidth;
    xa = x0 & ~1;
    xb = (x0 + cols + 1) & ~1;
    if (xb > w) xb = w;
    if (xb - xa == 1 && w >= 3) xa -= 2;
}

Status ConvertRowPairToRGB888(const Image& image, int32_t y, int32_t xa, int32_t xb, uint8_t* dst,
                              int32_t dstPitch) {
    if (!IsSupportedFormat(image.sFormat)) return ERROR_UNSUPPORTED;
    if (!IsValidImage(&image) || dst == nullptr) return ERROR_INVALID_PARAM;
    const int32_t w = image.nWidth, h = image.nHeight;
    if (y < 0 || y >= h || (y & 1) != 0 || xa < 0 || xb > w || xa >= xb ||
        static_cast<int64_t>(dstPitch) < 3 * static_cast<int64_t>(xb - xa))
        return ERROR_INVALID_PARAM;
    const int32_t cols = xb - xa;
    const int32_t S0 = image.nStrides[0];
    if (image.sFormat != FORMAT_NV21) {
        // Every other format converts each pixel on its own.
        const int32_t bpp =
            image.sFormat == FORMAT_GRAY ? 1 : (image.sFormat == FORMAT_RGB888 ? 3 : 4);
        const int32_t rows = y + 1 < h ? 2 : 1;
        return ConvertPixels(
            image.sFormat,
            image.pData + static_cast<size_t>(y) * S0 + static_cast<size_t>(bpp) * xa, cols, rows,
            S0, 0, FORMAT_RGB888, dst, dstPitch, 0);
    }
    if ((xa & 1) != 0 || (xb != w && (xb & 1) != 0)) return ERROR_INVALID_PARAM;
    return NV21RowPairToPacked(image.pData, image.pData + static_cast<size_t>(S0) * h, S0,
                               image.nStrides[1], h, y, xa, cols, dst, dstPitch, 3);
}

Status BufferToImage(const ImageBuffer& buffer, int32_t format, Image* destination) {
    if (!IsSupportedFormat(format)) return ERROR_UNSUPPORTED;
    if (destination == nullptr || buffer.rows == nullptr || buffer.bytesPerPixel != 3 ||
        buffer.width <= 0 || buffer.height <= 0 ||
        static_cast<int64_t>(buffer.stride) < 3 * static_cast<int64_t>(buffer.width))
        return ERROR_INVALID_PARAM;
    if (!DestinationFits(*destination, format, buffer.width, buffer.height))
        return ERROR_INVALID_PARAM;
    return ConvertPixels(FORMAT_RGB888, buffer.rows[0], buffer.width, buffer.height, buffer.stride,
                         0, format, destination->pData, destination->nStrides[0],
                         destination->nStrides[1]);
}

}  // namespace ORVA
