/*
 * Replaces the C allocation functions with wrappers that count requests, refuse the one whose
 * number matches the armed value, and pass the rest to the __libc_ functions. Refuse() decides
 * before the real allocator is called, and Counted() and free() keep the live-block balance.
 * FailAt() clears the previous result, so Allocations(), Fired() and FiredWithin() must be read
 * before the next FailAt(), even one that disarms.
 */
#include "alloc_hook.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "support/libc_allocator.h"

namespace {

std::atomic<uint64_t> gCount{0};
std::atomic<uint64_t> gFailAt{0};
// Not reset by FailAt, so a caller measures a leak as the difference between two readings.
std::atomic<int64_t> gLive{0};
std::atomic<bool> gFired{false};
// Return addresses of the refused allocation.
void* gFrames[48];
int gFrameCount = 0;

// True when this allocation is the one to refuse.
bool Refuse() {
    const uint64_t n = gCount.fetch_add(1, std::memory_order_relaxed) + 1;
    const uint64_t at = gFailAt.load(std::memory_order_relaxed);
    // Equality refuses one request only: after FailAt(3), requests 1 and 2 pass, 3 is refused and
    // 4 passes. Counting goes on while disarmed.
    if (at == 0 || n != at) return false;
    gFired.store(true, std::memory_order_relaxed);
    gFrameCount = backtrace(gFrames, 48);  // set up before arming (see FailAt)
    errno = ENOMEM;
    return true;
}

void* Counted(void* p) {
    if (p != nullptr) gLive.fetch_add(1, std::memory_order_relaxed);
    return p;
}

}  // namespace

namespace alloc_hook {

void FailAt(uint64_t n) {
    // The first backtrace loads the unwinder, which allocates: never inside
    // a refused allocation.
    static const bool unwinderReady = [] {
        void* frame[2];
        return backtrace(frame, 2) >= 0;
    }();
    (void)unwinderReady;
    gFrameCount = 0;
    gFired.store(false);
    gCount.store(0);
    // Stored last, so the new number meets a count already restarted.
    gFailAt.store(n);
}
uint64_t Allocations() { return gCount.load(); }
int64_t LiveBlocks() { return gLive.load(); }
bool Fired() { return gFired.load(); }

bool FiredWithin(const char* part) {
    for (int i = 0; i < gFrameCount; ++i) {
        Dl_info info;
        if (dladdr(gFrames[i], &info) != 0 && info.dli_sname != nullptr &&
            strstr(info.dli_sname, part) != nullptr)
            return true;
    }
    return false;
}

}  // namespace alloc_hook

extern "C" {

void* malloc(size_t n) { return Refuse() ? nullptr : Counted(__libc_malloc(n)); }

void* calloc(size_t n, size_t size) { return Refuse() ? nullptr : Counted(__libc_calloc(n, size)); }

void* realloc(void* p, size_t n) {
    if (p == nullptr) return malloc(n);
    if (n == 0) {
        free(p);
        return nullptr;
    }
    if (Refuse()) return nullptr;  // p stays allocated
    // One block replaces another, or the old one survives a failure, so gLive stays unchanged.
    return __libc_realloc(p, n);
}

void free(void* p) {
    if (p == nullptr) return;
    gLive.fetch_sub(1, std::memory_order_relaxed);
    __libc_free(p);
}

void* memalign(size_t alignment, size_t n) {
    return Refuse() ? nullptr : Counted(__libc_memalign(alignment, n));
}

void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }

int posix_memalign(void** out, size_t alignment, size_t n) {
    // A rejected alignment uses up no allocation number. For example, 24 & 23 is 16, so 24 is
    // refused as no power of two.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t n) { return memalign(4096, n); }

}  // extern "C"
