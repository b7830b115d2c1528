// Platform services: system properties, the Android log, the maker's common
// allocator.  On Android these are bionic / liblog; on a host the property
// store is the process environment.
#ifndef ORVA_PLATFORM_H
#define ORVA_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#define ORVA_PROP_VALUE_MAX 92

#if defined(__ANDROID__)
#include <sys/system_properties.h>
// __system_property_get writes up to PROP_VALUE_MAX bytes into the value buffer.
static_assert(ORVA_PROP_VALUE_MAX == PROP_VALUE_MAX, "property buffer size");
extern "C" int property_get(const char* key, char* value, const char* default_value);
#else
// Host stand-in for the Android property store: the value of the environment
// variable named by the key upper-cased with '.' replaced by '_'
// ("persist.orva.imagecorrect.logs" -> PERSIST_ORVA_IMAGECORRECT_LOGS).
// Copies at most ORVA_PROP_VALUE_MAX - 1 bytes and a terminating zero into
// value (which must hold ORVA_PROP_VALUE_MAX bytes); falls back to
// default_value (or "") when the variable is unset.  Returns the length.
extern "C" int property_get(const char* key, char* value, const char* default_value);
#endif

namespace ORVA {

enum _MemOption : int32_t { MEM_OPTION_DEFAULT = 0, MEM_OPTION_DEVICE = 1 };

// The maker's common allocator: `size` bytes aligned to `alignment`, or null.
void* MemAlloc(uint32_t size, uint32_t alignment, _MemOption option, bool flag);
void MemFree(void* ptr, bool flag);

// Stops the process with the Android log's assertion call, tag "Tavrel",
// message "ORVA: ASSERT FAILED at <function>:<line>".
[[noreturn]] void AssertFailed(const char* condition, const char* function, int line);

}  // namespace ORVA

#endif  // ORVA_PLATFORM_H
