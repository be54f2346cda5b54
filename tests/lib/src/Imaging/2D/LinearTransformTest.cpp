/*
 * Checks LinearTransform, the map y = slope * x + intercept, for its zero-slope rule, tolerant and
 * exact identity tests, mapping, scaling, inversion and composition.
 */
#include "Imaging/2D/LinearTransform.h"

#include <gtest/gtest.h>

using Tessal::LinearTransform;

TEST(LinearTransform, ZeroSlopeBecomesOne)
{
    // A slope of 0 is stored as 1, so map(3) gives 3 * 1 + 5 = 8; negative zero is treated the
    // same way.
    const LinearTransform t(0.0, 5.0);
    EXPECT_EQ(t.slope(), 1.0);
    EXPECT_EQ(t.map(3), 8.0);
    EXPECT_EQ(LinearTransform(-0.0, 0.0).slope(), 1.0);
}

TEST(LinearTransform, IdentityIsTolerant)
{
    EXPECT_TRUE(LinearTransform(1, 0).isIdentity());
    // An offset of 5e-7 passes the tolerant test but 1e-5 does not; isExactIdentity accepts no
    // offset at all.
    EXPECT_TRUE(LinearTransform(1.0000005, 0.0000005).isIdentity());
    EXPECT_FALSE(LinearTransform(1, 0.00001).isIdentity());
    EXPECT_FALSE(LinearTransform(1.0000005, 0).isExactIdentity());
}

TEST(LinearTransform, MapsScalesAndInverts)
{
    const LinearTransform t(2, -1024);
    // 2 * 1500 - 1024 = 1976; scale and unscale apply only the slope, and the inverse has slope 1
    // / 2 and intercept 1024 / 2 = 512.
    EXPECT_EQ(t.map(1500), 1976.0);
    EXPECT_EQ(t.inverseMap(1976), 1500.0);
    EXPECT_EQ(t.scale(10), 20.0);
    EXPECT_EQ(t.unscale(20), 10.0);
    const LinearTransform inverse = t.inverted();
    EXPECT_EQ(inverse.slope(), 0.5);
    EXPECT_EQ(inverse.intercept(), 512.0);
}

TEST(LinearTransform, RelativeToAndAfterCompose)
{
    const LinearTransform base(4, 2);
    const LinearTransform other(2, 10);
    // The relative slope is 2 / 4 = 0.5 and its intercept (10 - 2) / 4 = 2, so base applied after
    // relative equals other.
    const LinearTransform relative = base.relativeTo(other);
    EXPECT_EQ(relative.slope(), 0.5);
    EXPECT_EQ(relative.intercept(), 2.0);
    for (double x : {-3.0, 0.0, 7.5})
        EXPECT_DOUBLE_EQ(base.map(relative.map(x)), other.map(x));
    const LinearTransform composed = base.after(other);
    EXPECT_DOUBLE_EQ(composed.map(3), base.map(other.map(3)));
}
