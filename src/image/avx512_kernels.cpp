#include "image/avx512_kernels.h"

#include <atomic>

namespace ORVA {

namespace {
std::atomic<bool> g_allowBytePermutes{true};
}  // namespace

void AllowBytePermutes(bool allow) { g_allowBytePermutes.store(allow, std::memory_order_relaxed); }

bool UseBytePermutes() {
#if ORVA_HAS_AVX512_KERNELS
    return g_allowBytePermutes.load(std::memory_order_relaxed) && HasAvx512Bytes();
#else
    return false;
#endif
}

}  // namespace ORVA
