// Disjoint-set forest shared by the component labelling, the line grouping
// and the whiteboard block grouping.
//
// One int32 entry per item, -1 at the start.  A negative entry marks a root;
// its value is a tie-breaking counter that starts at -1 and only decreases.
// A non-negative entry is the index of another item closer to the root.
#ifndef ORVA_DISJOINT_SET_H
#define ORVA_DISJOINT_SET_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace ORVA {

using DisjointSet = std::vector<int32_t>;

// Resets `set` to `count` singleton roots.
inline void ResetDisjointSet(DisjointSet& set, size_t count) { set.assign(count, -1); }

// Root of item i; every item on the path ends pointing at the root.  Inline:
// the groupings call it for every pair they test, and most items are roots or
// point at one (then nothing is written).
inline int32_t FindRoot(int32_t* set, int32_t i) {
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
inline int32_t FindRoot(DisjointSet& set, int32_t i) { return FindRoot(set.data(), i); }

// Joins the groups of the two different roots a and b and returns the
// surviving root: the root with the more negative value is attached below the
// other; on equal values a survives and its value decreases by one.
// Callers find both roots first and skip the call when they are equal.
int32_t UniteRoots(int32_t* set, int32_t a, int32_t b);
inline int32_t UniteRoots(DisjointSet& set, int32_t a, int32_t b) {
    return UniteRoots(set.data(), a, b);
}

}  // namespace ORVA

#endif  // ORVA_DISJOINT_SET_H
