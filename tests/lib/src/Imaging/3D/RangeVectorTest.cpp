/*
 * Tests RangeVector, a histogram of 64-bit counts over an inclusive integer range. The cases cover
 * building it from counts, counting values, trimming to the non-zero span, quantiles, the index of
 * the maximum, and adding another vector directly or through a linear transform.
 */
#include "Imaging/3D/RangeVector.h"

#include <gtest/gtest.h>

#include <cmath>

using Tessal::RangeVector;

TEST(RangeVector, ConstructionAndCounting)
{
    // Two counts for the three values 5..7 make the vector invalid.
    EXPECT_FALSE(RangeVector({5, 7}, QVector<quint32>{1, 2}).isValid());
    EXPECT_EQ(RangeVector({5, 7}, QVector<quint32>{1, 2, 3}).entries(), QVector<quint64>({1, 2, 3}));
    RangeVector v({5, 7});
    // 4 and 9 lie outside 5..7 and are dropped, and the two 5s land at index 0.
    v.count(QVector<int>{4, 5, 5, 9});
    EXPECT_EQ(v.entries(), QVector<quint64>({2, 0, 0}));
    // The range spans 4,000,000,001 values; it stays valid but holds no entries.
    const RangeVector huge({-2000000000, 2000000000});
    EXPECT_TRUE(huge.isValid());
    EXPECT_EQ(huge.size(), 0);
}

TEST(RangeVector, Queries)
{
    const RangeVector v({10, 14}, QVector<quint32>{0, 3, 0, 1, 0});
    EXPECT_EQ(v.nonZeroRange(), qMakePair(11, 13));
    const RangeVector t = v.trimmed();
    EXPECT_EQ(t.range(), qMakePair(11, 13));
    EXPECT_EQ(t.entries(), QVector<quint64>({3, 0, 1}));
    const RangeVector q({0, 3}, QVector<quint32>{7, 1, 4, 0});
    // Quantiles are taken over the count values, not the range: 0.5 gives 4 and 1.0 gives the
    // largest count 7.
    EXPECT_EQ(q.quantile(0.5), 4u);
    EXPECT_EQ(q.quantile(1.0), 7u);
    // With a tie, the first maximum wins.
    EXPECT_EQ(RangeVector({0, 2}, QVector<quint32>{2, 9, 9}).indexOfMax(), 1);
    EXPECT_EQ(RangeVector().indexOfMax(), -1);
    EXPECT_FALSE(RangeVector({0, 1}).trimmed().isValid());
    // Fractions outside 0..1 clamp to the ends, and NaN gives the low end.
    EXPECT_EQ(q.quantile(-2.0), 0u);
    EXPECT_EQ(q.quantile(1e300), 7u);
    EXPECT_EQ(q.quantile(std::nan("")), 0u);
    const RangeVector zeros({4, 6});
    // With no non-zero entry, the returned pair is inverted.
    EXPECT_GT(zeros.nonZeroRange().first, zeros.nonZeroRange().second);
}

TEST(RangeVector, CountsOfTheRangeLengthKeepTheRange)
{
    // No counts for an inverted range of length 0: the range stays, empty.
    const RangeVector inverted({5, 4}, QVector<quint32>{});
    EXPECT_EQ(inverted.range(), qMakePair(5, 4));
    EXPECT_EQ(inverted.size(), 0);
    // A count list of the wrong length gives the empty range (1, 0) instead.
    EXPECT_EQ(RangeVector({5, 7}, QVector<quint32>{1, 2}).range(), qMakePair(1, 0));
}

TEST(RangeVector, AddAndAddMapped)
{
    RangeVector a({0, 3});
    // Only the overlap 2..3 of the ranges 0..3 and 2..5 is added.
    a.add(RangeVector({2, 5}, QVector<quint32>{1, 1, 1, 1}));
    EXPECT_EQ(a.entries(), QVector<quint64>({0, 0, 1, 1}));
    RangeVector b({0, 10});
    // Source s maps to 2s+1, so 0, 1 and 2 land on 1, 3 and 5.
    b.addMapped(RangeVector({0, 2}, QVector<quint32>{5, 6, 7}), Tessal::LinearTransform(2, 1));
    EXPECT_EQ(b.at(1), 5u);
    EXPECT_EQ(b.at(3), 6u);
    EXPECT_EQ(b.at(5), 7u);
    EXPECT_EQ(b.at(2), 6u); // 2 maps back to 0.5, rounded up to source 1

    // A falling transform walks this whole range.
    RangeVector c({0, 10});
    c.addMapped(RangeVector({0, 2}, QVector<quint32>{5, 6, 7}), Tessal::LinearTransform(-1, 10));
    // Source s maps to 10-s, so 0, 1 and 2 land on 10, 9 and 8; other targets map back outside
    // 0..2 and stay 0.
    EXPECT_EQ(c.entries(), QVector<quint64>({0, 0, 0, 0, 0, 0, 0, 0, 7, 6, 5}));
    RangeVector invalid;
    invalid.add(a);
    invalid.addMapped(a, Tessal::LinearTransform(1, 0));
    // Adding to a default vector leaves it invalid.
    EXPECT_FALSE(invalid.isValid());
}
