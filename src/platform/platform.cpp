#include "platform/platform.h"

#include <stdlib.h>
#include <string.h>

#include <android/log.h>

#include <string>

#if defined(__ANDROID__)
// The NDK offers the property store as __system_property_get; property_get
// itself lives in a platform library apps cannot link, so it is provided here
// on top of it with the same contract.
extern "C" int property_get(const char* key, char* value, const char* default_value) {
    if (value == nullptr) return 0;
    int len = key != nullptr ? __system_property_get(key, value) : 0;
    if (len > 0) return len;
    const char* fallback = default_value != nullptr ? default_value : "";
    size_t n = strlen(fallback);
    if (n > ORVA_PROP_VALUE_MAX - 1) n = ORVA_PROP_VALUE_MAX - 1;
    memcpy(value, fallback, n);
    value[n] = '\0';
    return int(n);
}
#else
extern "C" int property_get(const char* key, char* value, const char* default_value) {
    if (value == nullptr) return 0;
    const char* found = nullptr;
    if (key != nullptr) {
        std::string name(key);
        for (char& c : name) {
            if (c == '.')
                c = '_';
            else if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        }
        found = getenv(name.c_str());
    }
    if (found == nullptr) found = default_value != nullptr ? default_value : "";
    size_t n = strlen(found);
    if (n > ORVA_PROP_VALUE_MAX - 1) n = ORVA_PROP_VALUE_MAX - 1;
    memcpy(value, found, n);
    value[n] = '\0';
    return int(n);
}
#endif

namespace ORVA {

void* MemAlloc(uint32_t size, uint32_t alignment, _MemOption /*option*/, bool /*flag*/) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) alignment = sizeof(void*);
    if (size == 0) size = 1;
    void* p = nullptr;
    if (posix_memalign(&p, alignment, size) != 0) return nullptr;
    return p;
}

void MemFree(void* ptr, bool /*flag*/) { free(ptr); }

void AssertFailed(const char* condition, const char* function, int line) {
    __android_log_assert(condition, "Tavrel", "ORVA: ASSERT FAILED at %s:%d", function, line);
    abort();  // not reached: the assertion call does not return
}

}  // namespace ORVA
