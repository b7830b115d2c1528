#include "enhance/clean_kernels.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace ORVA {
namespace kernels {

bool AllAtLeastScalar(const uint8_t* s, const uint8_t* t, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (s[i] < t[i]) return false;
    return true;
}

bool AllAtLeastVector(const uint8_t* s, const uint8_t* t, int32_t n) {
    int32_t i = 0;
    uint8_t shortfall = 0;  // OR of max(0, t - s): zero when every s >= t
#if defined(__ARM_NEON)
    uint8x16_t acc = vdupq_n_u8(0);
    for (; i + 16 <= n; i += 16) acc = vorrq_u8(acc, vqsubq_u8(vld1q_u8(t + i), vld1q_u8(s + i)));
    uint8x8_t half = vorr_u8(vget_low_u8(acc), vget_high_u8(acc));
    half = vpmax_u8(half, half);
    half = vpmax_u8(half, half);
    half = vpmax_u8(half, half);
    shortfall = vget_lane_u8(half, 0);
#endif
    // (One plain loop over the rest, which compilers vectorise.)
    for (; i < n; ++i) shortfall |= static_cast<uint8_t>(t[i] > s[i] ? t[i] - s[i] : 0);
    return shortfall == 0;
}

void LumaRowScalar(const uint8_t* rgb, int32_t n, uint8_t* luma) {
    for (int32_t i = 0; i < n; ++i, rgb += 3)
        luma[i] = static_cast<uint8_t>((77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2] + 128) >> 8);
}

void LumaRowVector(const uint8_t* rgb, int32_t n, uint8_t* luma) {
    int32_t i = 0;
#if defined(__ARM_NEON)
    // The weighted sum is below 65536, so 16-bit lanes hold it; the rounding
    // narrowing shift adds the 128.
    const uint8x8_t wr = vdup_n_u8(77), wg = vdup_n_u8(150), wb = vdup_n_u8(29);
    for (; i + 8 <= n; i += 8) {
        const uint8x8x3_t p = vld3_u8(rgb + 3 * i);
        uint16x8_t sum = vmull_u8(p.val[0], wr);
        sum = vmlal_u8(sum, p.val[1], wg);
        sum = vmlal_u8(sum, p.val[2], wb);
        vst1_u8(luma + i, vrshrn_n_u16(sum, 8));
    }
#else
    for (; i + 8 <= n; i += 8)
        for (int32_t k = i; k < i + 8; ++k) {
            const uint8_t* p = rgb + 3 * k;
            luma[k] = static_cast<uint8_t>(
                static_cast<uint16_t>(77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
        }
#endif
    for (; i < n; ++i) {
        const uint8_t* p = rgb + 3 * i;
        luma[i] = static_cast<uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
    }
}

}  // namespace kernels
}  // namespace ORVA
