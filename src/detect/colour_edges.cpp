#include "detect/colour_edges.h"

#include "detect/edge_map.h"
#include "detect/fast_math4.h"
#include "vantix/vantix.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace ORVA {

uint32_t GradientEnergiesScalar(const int16_t* gx, const int16_t* gy, int32_t n, uint32_t* energy) {
    uint32_t rowMax = 0;
    for (int32_t x = 0; x < n; ++x) {
        const int32_t a = gx[x];
        const int32_t b = gy[x];
        const uint32_t e = static_cast<uint32_t>(a * a) + static_cast<uint32_t>(b * b);
        energy[x] = e;
        rowMax = e > rowMax ? e : rowMax;
    }
    return rowMax;
}

uint32_t GradientEnergiesVector(const int16_t* gx, const int16_t* gy, int32_t n, uint32_t* energy) {
    int32_t x = 0;
    uint32_t rowMax = 0;
#if defined(__ARM_NEON)
    uint32x4_t vmax = vdupq_n_u32(0);
    for (; x + 8 <= n; x += 8) {
        const int16x8_t a = vld1q_s16(gx + x);
        const int16x8_t b = vld1q_s16(gy + x);
        // Each square is at most 2^30 as int32; the sum is taken as unsigned.
        const uint32x4_t e0 =
            vaddq_u32(vreinterpretq_u32_s32(vmull_s16(vget_low_s16(a), vget_low_s16(a))),
                      vreinterpretq_u32_s32(vmull_s16(vget_low_s16(b), vget_low_s16(b))));
        const uint32x4_t e1 =
            vaddq_u32(vreinterpretq_u32_s32(vmull_s16(vget_high_s16(a), vget_high_s16(a))),
                      vreinterpretq_u32_s32(vmull_s16(vget_high_s16(b), vget_high_s16(b))));
        vst1q_u32(energy + x, e0);
        vst1q_u32(energy + x + 4, e1);
        vmax = vmaxq_u32(vmax, vmaxq_u32(e0, e1));
    }
    uint32x2_t h = vpmax_u32(vget_low_u32(vmax), vget_high_u32(vmax));
    h = vpmax_u32(h, h);
    rowMax = vget_lane_u32(h, 0);
#elif defined(__SSE2__)
    // The maximum is kept as signed values offset by 2^31.
    const __m128i bias = _mm_set1_epi32(static_cast<int32_t>(0x80000000u));
    __m128i vmax = bias;  // offset 0
    for (; x + 8 <= n; x += 8) {
        __m128i e0, e1;
        GradientEnergies8(gx + x, gy + x, e0, e1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(energy + x), e0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(energy + x + 4), e1);
        const __m128i o0 = _mm_xor_si128(e0, bias);
        const __m128i o1 = _mm_xor_si128(e1, bias);
        const __m128i g0 = _mm_cmpgt_epi32(o0, vmax);
        vmax = _mm_or_si128(_mm_and_si128(g0, o0), _mm_andnot_si128(g0, vmax));
        const __m128i g1 = _mm_cmpgt_epi32(o1, vmax);
        vmax = _mm_or_si128(_mm_and_si128(g1, o1), _mm_andnot_si128(g1, vmax));
    }
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), _mm_xor_si128(vmax, bias));
    for (uint32_t v : lanes) rowMax = v > rowMax ? v : rowMax;
#endif
    const uint32_t tail = GradientEnergiesScalar(gx + x, gy + x, n - x, energy + x);
    return tail > rowMax ? tail : rowMax;
}

void AddColourChannelEdges(DetectorState& detector, int32_t bins, float fraction) {
    const ImageBuffer& colour = detector.colour;
    ImageBuffer& edges = detector.edges;
    if (colour.empty() || edges.empty()) return;
    const int32_t W = colour.width;
    const int32_t H = colour.height;
    if (edges.width != W || edges.height != H) return;

    // Planes kept on the state between searches; each is written whole
    // before it is read.
    ColourEdgePlanes& planes = detector.colourEdgePlanes;
    ImageBuffer& channel = planes.channel;
    ImageBuffer& blurred = planes.blurred;
    ImageBuffer& gx = planes.gx;
    ImageBuffer& gy = planes.gy;
    ImageBuffer& energy = planes.energy;
    ImageBuffer& channelEdges = planes.edges;
    if (!KeepOrAllocate(channel, W, H, 1) || !KeepOrAllocate(blurred, W, H, 1) ||
        !KeepOrAllocate(gx, W, H, 2) || !KeepOrAllocate(gy, W, H, 2) ||
        !KeepOrAllocate(energy, W, H, 4) || !KeepOrAllocate(channelEdges, W, H, 1))
        return;
    int16_t* gxData = reinterpret_cast<int16_t*>(gx.data());
    int16_t* gyData = reinterpret_cast<int16_t*>(gy.data());
    // Red and blue: the grey image is mostly green, and the green channel's
    // edges add almost no outline the other two miss (best enumerated
    // outline, mean Jaccard index: within 0.002 on three photo sets).
    for (const int32_t c : {0, 2}) {
        for (int32_t y = 0; y < H; ++y) {
            const uint8_t* src = colour.rows[y] + c;
            uint8_t* dst = channel.rows[y];
            for (int32_t x = 0; x < W; ++x) dst[x] = src[3 * x];
        }
        // The grey map's 3x3 Gaussian followed by the 5x5 Sobel is, up to the
        // rounding of the blur and a factor of 16, the 5x5 binomial blur
        // followed by the 3x3 Sobel, which costs a fraction of it.
        vtxFilterGaussian5x5u8_v2(channel.data(), W, H, channel.stride, blurred.data(),
                                  blurred.stride, 1);
        SobelGradients(blurred, 3, gxData, gyData, gx.stride);
        uint32_t eMax = 0;
        for (int32_t y = 0; y < H; ++y) {
            const uint32_t rowMax =
                GradientEnergiesVector(reinterpret_cast<const int16_t*>(gx.rows[y]),
                                       reinterpret_cast<const int16_t*>(gy.rows[y]), W,
                                       reinterpret_cast<uint32_t*>(energy.rows[y]));
            if (rowMax > eMax) eMax = rowMax;
        }
        const int32_t high = UpperCannyThresholdOfEnergies(energy, eMax, bins, fraction);
        const int32_t low = LowerCannyThreshold(high);
        if (vtxFilterCannyGradientss16(gxData, gyData, gx.stride, W, H, low, high, 1,
                                       channelEdges.data(), channelEdges.stride) != VTX_SUCCESS)
            return;
        for (int32_t y = 0; y < H; ++y) {
            const uint8_t* src = channelEdges.rows[y];
            uint8_t* dst = edges.rows[y];
            for (int32_t x = 0; x < W; ++x) dst[x] |= src[x];
        }
    }
}

}  // namespace ORVA
