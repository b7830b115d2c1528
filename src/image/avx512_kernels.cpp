/*
 * Combines a process-wide switch, on by default, with a processor check to decide whether the
 * AVX-512 forms run.
 */
#include "image/avx512_kernels.h"

#include <atomic>

namespace ORVA {

namespace {
std::atomic<bool> g_allowAvx512Kernels{true};
}  // namespace

void AllowAvx512Kernels(bool allow) {
    g_allowAvx512Kernels.store(allow, std::memory_order_relaxed);
}

bool UseAvx512Kernels() {
#if ORVA_HAS_AVX512_KERNELS
    // Asked once and kept; the switch is read on each call.
    static const bool has = HasAvx512Bytes();
    return has && g_allowAvx512Kernels.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

}  // namespace ORVA
