// The system properties the library reads, and the reading of the
// single-digit level properties into a table of values.
#ifndef ORVA_PROPERTIES_H
#define ORVA_PROPERTIES_H

#include <stddef.h>

#include "platform/platform.h"

namespace ORVA {

// "1" switches the debug log on (read at Init).
constexpr char kLogProperty[] = "persist.orva.imagecorrect.logs";
// Blur threshold level of the automatic enhancement (read by every EnhanceImage).
constexpr char kBlurLevelProperty[] = "persist.orva.imagecorrect.blurl";
// Colour tolerance level of the whiteboard grouping (read by every EnhanceImage).
constexpr char kWhiteboardLevelProperty[] = "persist.orva.imagecorrect.wbl";

// table[d] when `value` is the one digit d and d < N; otherwise `fallback`
// (also for null, empty and longer values).
template <typename T, size_t N>
T LevelValue(const char* value, const T (&table)[N], T fallback) {
    if (value == nullptr || value[0] < '0' || value[0] > '9' || value[1] != '\0') return fallback;
    const size_t d = static_cast<size_t>(value[0] - '0');
    return d < N ? table[d] : fallback;
}

// The property `name` (default `defaultValue` when unset) read through
// LevelValue.
template <typename T, size_t N>
T ReadLevelProperty(const char* name, const char* defaultValue, const T (&table)[N], T fallback) {
    char value[ORVA_PROP_VALUE_MAX] = {0};
    property_get(name, value, defaultValue);
    return LevelValue(value, table, fallback);
}

}  // namespace ORVA

#endif  // ORVA_PROPERTIES_H
