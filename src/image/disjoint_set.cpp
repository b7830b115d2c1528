#include "image/disjoint_set.h"

namespace ORVA {

int32_t FindRoot(int32_t* set, int32_t i) {
    // Two passes instead of recursion, so that long chains cannot exhaust the
    // stack: find the root, then point every item on the path at it.
    int32_t root = i;
    while (set[root] >= 0) root = set[root];
    while (set[i] >= 0) {
        const int32_t next = set[i];
        set[i] = root;
        i = next;
    }
    return root;
}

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
