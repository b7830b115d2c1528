/*
 * Pins a union-find kept in one integer array, where a negative entry marks a root and any other
 * entry is the index of its parent. Uniting links one root below the other, and finding a root
 * redirects the entries on the way straight to it.
 */
#include <gtest/gtest.h>

#include "image/disjoint_set.h"

namespace ORVA {
namespace {

TEST(DisjointSet, JoiningRuleAndPathCompression) {
    DisjointSet set;
    ResetDisjointSet(set, 4);
    EXPECT_EQ(set, (DisjointSet{-1, -1, -1, -1}));
    EXPECT_EQ(UniteRoots(set, 0, 1), 0);
    EXPECT_EQ(set, (DisjointSet{-2, 0, -1, -1}));
    // Root 0 (value -2) is more negative than root 2: 0 goes below 2.
    EXPECT_EQ(UniteRoots(set, 0, 2), 2);
    // Entry 2 stays at -1 although its set now has three members, so a root's value is not a
    // member count.
    EXPECT_EQ(set, (DisjointSet{2, 0, -1, -1}));
    EXPECT_EQ(FindRoot(set, 1), 2);
    EXPECT_EQ(set, (DisjointSet{2, 2, -1, -1}));
    // On a root nothing changes.
    EXPECT_EQ(FindRoot(set, 2), 2);
    EXPECT_EQ(set, (DisjointSet{2, 2, -1, -1}));
}

TEST(DisjointSet, FreshSingletonsKeepFirstArgument) {
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            if (a == b) continue;
            DisjointSet set(3, -1);
            EXPECT_EQ(UniteRoots(set, a, b), a);
            EXPECT_EQ(set[a], -2);
            EXPECT_EQ(set[b], a);
        }
    }
}

// Each entry points to the next, so the search from 0 follows almost two million links; one stack
// frame per link could exhaust the stack.
TEST(DisjointSet, LongChainIsCompressedWithoutRecursion) {
    const int32_t n = 2000000;
    DisjointSet set(n);
    for (int32_t i = 0; i + 1 < n; ++i) set[i] = i + 1;
    set[n - 1] = -1;
    EXPECT_EQ(FindRoot(set, 0), n - 1);
    for (int32_t i = 0; i + 1 < n; ++i) ASSERT_EQ(set[i], n - 1) << i;
    EXPECT_EQ(set[n - 1], -1);
}

}  // namespace
}  // namespace ORVA
