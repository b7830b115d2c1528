// Kernels with AVX-512 byte permutes, compiled for that target inside an
// ordinary x86-64 build and chosen at load time (HasAvx512Bytes), and the
// switch that lets tests turn them off.
#ifndef ORVA_AVX512_KERNELS_H
#define ORVA_AVX512_KERNELS_H

namespace ORVA {

// Whether the resizes' two-tap pass and blend, the NV21 frame reduction, the
// whiteboard's table lookups, the colour document's NV21 row pairs and the
// grey area reduction may take their AVX-512 forms where the processor has
// them (the default), for the tests that check the other forms on the same
// processor; every form gives the same bytes.
void AllowAvx512Kernels(bool allow);
// True when they are allowed and the processor has them (never without the
// AVX-512 kernels).
bool UseAvx512Kernels();

}  // namespace ORVA

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ORVA_HAS_AVX512_KERNELS 1

#include <immintrin.h>
#include <stdint.h>

#define ORVA_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vbmi")))

// GCC 12's AVX-512 headers start their results from a self-initialised
// undefined vector, which its own flow analysis then reports: the kernels
// stand between these two.
#if !defined(__clang__)
#define ORVA_AVX512_KERNELS_BEGIN                                                              \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"") \
        _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")
#define ORVA_AVX512_KERNELS_END _Pragma("GCC diagnostic pop")
#else
#define ORVA_AVX512_KERNELS_BEGIN
#define ORVA_AVX512_KERNELS_END
#endif

namespace ORVA {

// True when the processor has every AVX-512 part ORVA_AVX512 compiles for.
inline bool HasAvx512Bytes() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vbmi");
}

ORVA_AVX512_KERNELS_BEGIN
// A 256-entry byte table in four vectors, loaded once for many lookups.
struct ByteTable {
    __m512i q[4];
};
ORVA_AVX512 inline ByteTable LoadByteTable(const uint8_t* table) {
    return ByteTable{{_mm512_loadu_si512(table), _mm512_loadu_si512(table + 64),
                      _mm512_loadu_si512(table + 128), _mm512_loadu_si512(table + 192)}};
}
// table[v] of 64 bytes v: two 128-entry permutes, chosen by the top bit.
ORVA_AVX512 inline __m512i LookupBytes(const ByteTable& t, __m512i v) {
    const __m512i low = _mm512_permutex2var_epi8(t.q[0], v, t.q[1]);
    const __m512i high = _mm512_permutex2var_epi8(t.q[2], v, t.q[3]);
    return _mm512_mask_mov_epi8(low, _mm512_movepi8_mask(v), high);
}
ORVA_AVX512 inline __m512i LookupBytes(const uint8_t* table, __m512i v) {
    return LookupBytes(LoadByteTable(table), v);
}
ORVA_AVX512_KERNELS_END

}  // namespace ORVA

#endif
#endif  // ORVA_AVX512_KERNELS_H
