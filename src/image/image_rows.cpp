/*
 * Bridges packed RGB888 rows and stored images in both directions. The writers check format,
 * pointers, row range and pitch before touching the target, then convert NV21 rows in whole pairs,
 * because two luma rows share one chroma row, and copy RGB888 rows directly. The multi-row writer
 * hands what its bulk conversion does not cover to the pair writer. The reader goes the other way,
 * returning RGB888 rows in place or from a two-slot cache of converted pairs; callers check
 * ready() before reading and failed() afterwards.
 */
#include "image/image_rows.h"

#include <string.h>

#include <new>

#include "image/image_convert.h"
#include "vantix/vantix.h"

namespace ORVA {

Status WriteRowPairFromRGB888(const uint8_t* rgb, int32_t rgbPitch, int32_t y, Image& target) {
    // The format is tested first, so an unsupported target gives ERROR_UNSUPPORTED even when rgb
    // is null.
    if (target.sFormat != FORMAT_NV21 && target.sFormat != FORMAT_RGB888) return ERROR_UNSUPPORTED;
    if (rgb == nullptr || !IsValidImage(&target)) return ERROR_INVALID_PARAM;
    const int32_t w = target.nWidth, h = target.nHeight;
    if (y < 0 || y >= h || (y & 1) != 0 ||
        static_cast<int64_t>(rgbPitch) < 3 * static_cast<int64_t>(w))
        return ERROR_INVALID_PARAM;
    const int32_t rows = y + 1 < h ? 2 : 1;
    const int32_t D0 = target.nStrides[0];
    uint8_t* dstY = target.pData + static_cast<size_t>(y) * D0;
    if (target.sFormat == FORMAT_RGB888) {
        for (int32_t r = 0; r < rows; ++r)
            memcpy(dstY + static_cast<size_t>(r) * D0, rgb + static_cast<size_t>(r) * rgbPitch,
                   3 * static_cast<size_t>(w));
        return SUCCESS;
    }
    // NV21: the chroma row y / 2 exists only for a full pair of rows.
    const int32_t D1 = h >= 2 ? target.nStrides[1] : w;
    // The chroma plane starts after nHeight luma rows of D0 bytes, padding included; rows 6 and 7
    // both lead to chroma row 3.
    uint8_t* dstC = target.pData + static_cast<size_t>(D0) * h + static_cast<size_t>(y / 2) * D1;
    uint8_t spare[2];
    if (rows == 1) {
        // A lone last row: its luma only (the conversion writes no chroma
        // for a single row, so any writable chroma pointer serves).
        return vtxColorRGB888ToYCbCr420PseudoPlanaru8(rgb, w, 1, rgbPitch, dstY, spare, D0,
                                                      2 * (w / 2) > 1 ? 2 * (w / 2) : 1) == 0
                   ? SUCCESS
                   : ERROR_INVALID_PARAM;
    }
    // NV21 stores its chroma as (Cr, Cb) pairs, which the conversion writes
    // as they are.
    if (vtxColorRGB888ToYCrCb420PseudoPlanaru8(rgb, w, 2, rgbPitch, dstY, dstC, D0, D1) != 0)
        return ERROR_INVALID_PARAM;
    return SUCCESS;
}

Status WriteRowsFromRGB888(const uint8_t* rgb, int32_t rgbPitch, int32_t y, int32_t rows,
                           Image& target) {
    if (target.sFormat != FORMAT_NV21 && target.sFormat != FORMAT_RGB888) return ERROR_UNSUPPORTED;
    if (rgb == nullptr || !IsValidImage(&target)) return ERROR_INVALID_PARAM;
    // Summed in 64 bits so that a large y plus rows cannot wrap past the height check.
    const int64_t end = static_cast<int64_t>(y) + rows;
    if (y < 0 || (y & 1) != 0 || rows < 1 || end > target.nHeight ||
        ((rows & 1) != 0 && end != target.nHeight) ||
        static_cast<int64_t>(rgbPitch) < 3 * static_cast<int64_t>(target.nWidth))
        return ERROR_INVALID_PARAM;
    int32_t r = 0;
    if (target.sFormat == FORMAT_NV21 && rows >= 2) {
        // The chroma written red first, as NV21 stores it.
        r = rows & ~1;
        const int32_t D0 = target.nStrides[0], D1 = target.nStrides[1];
        uint8_t* luma = target.pData + static_cast<size_t>(y) * D0;
        uint8_t* chroma = target.pData + static_cast<size_t>(D0) * target.nHeight +
                          static_cast<size_t>(y / 2) * D1;
        if (vtxColorRGB888ToYCrCb420PseudoPlanaru8(rgb, target.nWidth, r, rgbPitch, luma, chroma,
                                                   D0, D1) != 0)
            return ERROR_INVALID_PARAM;
    }
    // RGB888 targets and a lone last row.
    for (; r < rows; r += 2) {
        // With 5 NV21 rows the block above converts 4 and this runs once, for r = 4; y + r stays
        // even, as the pair writer demands.
        const Status st =
            WriteRowPairFromRGB888(rgb + static_cast<ptrdiff_t>(r) * rgbPitch, rgbPitch, y + r,
                                   target);
        // Pairs written before a failure stay in the target.
        if (st != SUCCESS) return st;
    }
    return SUCCESS;
}

// Only a reference to the image is kept, so the image must outlive this reader.
ImageRgbRows::ImageRgbRows(const Image& image) : image_(image) {
    if (image.sFormat == FORMAT_RGB888) return;
    try {
        rows_.assign(static_cast<size_t>(12) * image.nWidth, 0);
    } catch (const std::bad_alloc&) {
        ready_ = false;
    }
}

const uint8_t* ImageRgbRows::Row(int32_t y) {
    const size_t rowBytes = static_cast<size_t>(3) * image_.nWidth;
    if (image_.sFormat == FORMAT_RGB888)
        return image_.pData + static_cast<size_t>(y) * image_.nStrides[0];
    if (!ready_) {
        failed_ = true;
        return nullptr;
    }
    const int32_t pair = y & ~1;
    // Row 7 belongs to pair 6; if slot 1 holds it, the row starts 2 * 1 + 1 = 3 rows into the
    // buffer.
    for (int32_t k = 0; k < 2; ++k)
        if (pairY_[k] == pair) return rows_.data() + (2 * k + (y - pair)) * rowBytes;
    // The slots are filled in turn, so the pair replaced is the one converted longer ago.
    const int32_t k = next_;
    next_ ^= 1;
    uint8_t* slot = rows_.data() + 2 * k * rowBytes;
    if (ConvertRowPairToRGB888(image_, pair, 0, image_.nWidth, slot,
                               static_cast<int32_t>(rowBytes)) != SUCCESS) {
        failed_ = true;
        memset(slot, 0, 2 * rowBytes);
    }
    // Recorded even after a failed conversion: later reads of this pair get the black rows without
    // another attempt, and failed_ stays set.
    pairY_[k] = pair;
    return slot + (y - pair) * rowBytes;
}

}  // namespace ORVA
