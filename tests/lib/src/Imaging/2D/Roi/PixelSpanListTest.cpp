/*
 * Checks that PixelSpanList rejects zero or negative lengths and tracks its pixel count, longest
 * span and bounding box. It returns invalid spans for bad indexes, and appendUnchecked stores a
 * span without updating any totals.
 */
#include "Imaging/2D/Roi/PixelSpanList.h"

#include <gtest/gtest.h>

using Tessal::PixelSpan;
using Tessal::PixelSpanList;

TEST(PixelSpanList, TracksBoxAndCounts)
{
    PixelSpanList list;
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.pixelCount(), 0);
    EXPECT_TRUE(list.boundingRect().isNull());

    EXPECT_EQ(list.append(0, 0, 0), -1);
    EXPECT_EQ(list.append(PixelSpan(1, 1, -3)), -1);
    EXPECT_EQ(list.count(), 0);

    EXPECT_EQ(list.append(5, 2, 4), 0);
    EXPECT_EQ(list.append(PixelSpan(3, 7, 1)), 1);
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(list.pixelCount(), 5);
    EXPECT_EQ(list.maxSpanLength(), 4);
    // Span (5,2,4) covers x 5..8 at y 2 and (3,7,1) covers x 3 at y 7, so the box is x 3..8 and y
    // 2..7: 6 by 6.
    EXPECT_EQ(list.boundingRect(), QRect(3, 2, 6, 6));

    EXPECT_FALSE(list.at(-1).isValid());
    EXPECT_FALSE(list.at(2).isValid());
    EXPECT_EQ(list.at(0).lastX(), 8);

    list.appendUnchecked(PixelSpan(100, 100, 50));
    EXPECT_EQ(list.at(2).x(), 100);
    EXPECT_EQ(list.pixelCount(), 5);
    EXPECT_EQ(list.boundingRect(), QRect(3, 2, 6, 6));
}
