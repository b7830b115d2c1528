// The C library's own allocator (glibc), for programs that replace malloc,
// calloc, realloc, memalign and free with counting wrappers around it: the
// allocation-failure tests and the memory figures of the moiré benchmark.
#ifndef ORVA_TEST_SUPPORT_LIBC_ALLOCATOR_H
#define ORVA_TEST_SUPPORT_LIBC_ALLOCATOR_H

#include <stddef.h>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

#endif  // ORVA_TEST_SUPPORT_LIBC_ALLOCATOR_H
