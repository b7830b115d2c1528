// Format conversions and the two resizers with fuzzed sizes and pitches.
#include <stdlib.h>

#include "fuzz_common.h"
#include "image/image_convert.h"
#include "image/image_resize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvafuzz::Reader r(data, size);
    orvafuzz::FuzzImage src;
    orvafuzz::MakeImage(r, src, 200, true);
    const int32_t choice = r.U8() % 3;
    if (choice == 0) {
        // Conversion into a destination as large as its own record claims.
        static const int32_t kFormats[] = {0, 1, 4, 5, 2, 9};
        int32_t dstFormat = kFormats[r.U8() % 6];
        int32_t w = src.image.nWidth > 0 && src.image.nWidth <= 200 ? src.image.nWidth : 8;
        int32_t h = src.image.nHeight > 0 && src.image.nHeight <= 200 ? src.image.nHeight : 8;
        int32_t bpp = orvafuzz::BytesPerPixel(dstFormat);
        int32_t d0 = w * bpp + r.Range(0, 8);
        int32_t d1 = w + r.Range(0, 8);
        std::vector<uint8_t> dst(size_t(orvafuzz::BytesFor(dstFormat == 1 ? 1 : 0, w, h, d0, d1)));
        ORVA::Image out{};
        out.pData = dst.data();
        out.nWidth = w;
        out.nHeight = h;
        out.nStride = out.nStrides[0] = d0;
        out.nStrides[1] = d1;
        out.sFormat = dstFormat;
        // Any status will do: the run looks for crashes and unsafe accesses.
        (void)ORVA::ConvertImage(&src.image, dstFormat, &out);
    } else if (choice == 1) {
        ORVA::ImageBuffer buf;
        if (ORVA::ImageToBuffer(&src.image, ORVA::FORMAT_RGB888, buf) == ORVA::SUCCESS) {
            ORVA::Image* copy = ORVA::CreatePaddedCopy(&src.image, r.Range(0, 9), r.Range(0, 9));
            ORVA::DestroyImage(copy);
        }
        ORVA::ReleaseBuffer(buf);
    } else {
        // Resizers on packed RGB blocks that really are as large as stated.
        int32_t sw = r.Range(1, 120), sh = r.Range(1, 120);
        int32_t dw = r.Range(1, 160), dh = r.Range(1, 160);
        int32_t sp = 3 * sw + r.Range(0, 5), dp = 3 * dw + r.Range(0, 5);
        std::vector<uint8_t> in(size_t(sp) * sh), out(size_t(dp) * dh);
        r.Fill(in.data(), in.size());
        if (r.Bool())
            ORVA::ResizeBilinear(in.data(), sw, sh, sp, out.data(), dw, dh, dp);
        else
            ORVA::ResizeArea(in.data(), sw, sh, sp, out.data(), dw, dh, dp);
    }
    return 0;
}
