// Allocation hook of the allocation-failure tests: this test program replaces
// the C allocator (malloc, calloc, realloc, free and the aligned variants,
// which operator new and the toolkit's allocator use) with counting wrappers
// around the C library's own allocator.  Armed with a number N, the N-th
// allocation after arming returns null, as an exhausted heap would; every
// other allocation succeeds.
#ifndef ORVA_TESTS_ALLOC_HOOK_H
#define ORVA_TESTS_ALLOC_HOOK_H

#include <stdint.h>

namespace alloc_hook {

// Makes allocation number `n` (1 = the next one) fail; 0 disarms.  Also
// restarts the allocation count.
void FailAt(uint64_t n);
// Allocations requested since the last FailAt (failed ones included).
uint64_t Allocations();
// Blocks allocated and not yet freed, over the whole process.
int64_t LiveBlocks();
// True once the armed allocation has been refused.
bool Fired();
// True when a function whose symbol name contains `part` was on the stack of
// the refused allocation (exported functions of shared libraries only).
bool FiredWithin(const char* part);

}  // namespace alloc_hook

#endif  // ORVA_TESTS_ALLOC_HOOK_H
