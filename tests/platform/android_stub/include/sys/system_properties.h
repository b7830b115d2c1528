// Stand-in for bionic's <sys/system_properties.h>: the NDK's public property
// calls with their signatures.  The definitions in android_stubs.cpp serve
// values from a table that the tests fill.
#ifndef ORVA_TEST_STUB_SYS_SYSTEM_PROPERTIES_H
#define ORVA_TEST_STUB_SYS_SYSTEM_PROPERTIES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92

typedef struct prop_info prop_info;

// Copies the value (at most PROP_VALUE_MAX bytes with the terminating zero)
// and returns its length; 0 and an empty string when the property is unset.
int __system_property_get(const char* name, char* value);
const prop_info* __system_property_find(const char* name);
void __system_property_read_callback(const prop_info* pi,
                                     void (*callback)(void* cookie, const char* name,
                                                      const char* value, uint32_t serial),
                                     void* cookie);

#ifdef __cplusplus
}
#endif

#endif  // ORVA_TEST_STUB_SYS_SYSTEM_PROPERTIES_H
