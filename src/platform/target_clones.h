// Functions compiled for wider x86-64 vector units as well as for the base
// target, the processor's best version chosen at load time (GCC's
// target_clones).  Elsewhere, with clang (the fuzz build) and under
// ThreadSanitizer (whose runtime is not set up when the load-time choice
// runs), the plain version alone.  The clones perform the same operations
// (no contraction), so every version gives the same results.
#ifndef ORVA_TARGET_CLONES_H
#define ORVA_TARGET_CLONES_H

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define ORVA_TARGET_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#else
#define ORVA_TARGET_CLONES(...)
#endif

#endif  // ORVA_TARGET_CLONES_H
