/*
 * Links two roots by their counters; a and b must differ, or the entry would point at itself and
 * FindRoot would never end.
 */
#include "image/disjoint_set.h"

namespace ORVA {

int32_t UniteRoots(int32_t* set, int32_t a, int32_t b) {
    const int32_t va = set[a];
    const int32_t vb = set[b];
    if (va < vb) {
        set[a] = b;
        return b;
    }
    if (va == vb) set[a] = va - 1;
    set[b] = a;
    return a;
}

}  // namespace ORVA
