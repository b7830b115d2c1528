#include <math.h>

#include <gtest/gtest.h>

#include "detect/detector_state.h"
#include "detect/geometry.h"
#include "image/fast_math.h"

namespace ORVA {
namespace {

TEST(DetectorState, AcosTable) {
    DetectorState s;
    const std::vector<float>& t = s.acosTable;
    ASSERT_EQ(t.size(), 20020u);
    for (int i = 0; i <= 10; ++i) EXPECT_EQ(FloatBits(t[i]), 0x40490FD7u) << i;
    EXPECT_FLOAT_EQ(t[11], 3.1274493f);
    EXPECT_FLOAT_EQ(t[10010], 1.5707964f);
    EXPECT_NEAR(t[20009], 0.0141434f, 1e-7f);
    for (int i = 20010; i < 20020; ++i) EXPECT_EQ(t[i], 0.0f) << i;
    // Monotone decreasing over the acos range.
    for (int i = 11; i < 20010; ++i) ASSERT_LT(t[i], t[i - 1]) << i;
}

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
