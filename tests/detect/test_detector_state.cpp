#include <gtest/gtest.h>

#include "detect/detector_state.h"
#include "detect/geometry.h"

namespace ORVA {
namespace {

TEST(DetectorState, EachStateStartsItsOwnCursorAtTheFirstEntry) {
    DetectorState a;
    EXPECT_EQ(a.uniformCursor.position, 0);
    for (int i = 0; i < 17; ++i) NextUniform(a.uniformCursor);
    DetectorState b;  // a later state neither rewinds nor follows the first one
    EXPECT_EQ(RandomOffset(b.uniformCursor, 0, 10), 0);
    EXPECT_EQ(RandomOffset(b.uniformCursor, 0, 10), 9);
    EXPECT_EQ(NextUniform(a.uniformCursor), kUniformSequence[17]);
}

}  // namespace
}  // namespace ORVA
