// Kernels with AVX-512 byte permutes, compiled for that target inside an
// ordinary x86-64 build and chosen at load time (HasAvx512Bytes).
#ifndef ORVA_AVX512_KERNELS_H
#define ORVA_AVX512_KERNELS_H

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ORVA_HAS_AVX512_KERNELS 1

#define ORVA_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vbmi")))

// GCC 12's AVX-512 headers start their results from a self-initialised
// undefined vector, which its own flow analysis then reports: the kernels
// stand between these two.
#if !defined(__clang__)
#define ORVA_AVX512_KERNELS_BEGIN                                  \
    _Pragma("GCC diagnostic push")                                 \
        _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"") \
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

}  // namespace ORVA

#endif
#endif  // ORVA_AVX512_KERNELS_H
