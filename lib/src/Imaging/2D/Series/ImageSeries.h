#pragma once

#include "Imaging/2D/PixData.h"
#include "Imaging/2D/Series/ImageSeriesLayout.h"
#include "Imaging/3D/RangeVector.h"

#include <QObject>
#include <QPair>

#include <functional>

namespace Tessal {

// The images of one series arranged for display and volume work. A subclass
// names each image by a key and answers its metadata, range, pixels, number
// and temporal position; the series keeps up to three layouts of them. Built
// once on one thread and only read afterwards, so it takes no lock.
class ImageSeries : public QObject
{
    Q_OBJECT

public:
    enum LayoutKind : int {
        SeriesOrder = 0,
        InstanceOrder = 1,
        Volume = 2,
    };

    using DistanceCluster = QPair<double, int>;

    ImageSeries();
    ~ImageSeries() override;

    virtual ImageMetaData metaData(const SeriesImageIndex &image) const = 0;
    virtual StoredValueRange pixelValueRange(const SeriesImageIndex &image) const = 0;
    virtual PixData pixData(const SeriesImageIndex &image) const = 0;
    virtual bool hasLayout(int kind) const;
    virtual int imageCount(int kind) const;
    virtual int groupCount(int kind) const;
    virtual int indexCount(int kind) const;
    virtual int groupImageCount(int kind, int group) const;
    virtual int imageNumber(int kind, const SeriesImageIndex &image) const;
    virtual ImageMetaData seriesMetaData() const;
    virtual ImageMetaData layoutMetaData(int kind) const;
    virtual ImageMetaData layoutMetaData(int kind, int index) const;
    virtual StoredValueRange storedValueRange() const;
    virtual StoredValueRange storedValueRange(int kind) const;
    virtual StoredValueRange storedValueRange(int kind, int index) const;
    virtual RescaledValueRange valueRange() const;
    virtual RescaledValueRange valueRange(int kind) const;
    virtual RescaledValueRange valueRange(int kind, int index) const;
    virtual RangeVector histogram(const QPair<int, int> &range) const;
    virtual RangeVector histogram(int kind, const QPair<int, int> &range) const;
    virtual RangeVector histogram(int kind, int index, const QPair<int, int> &range,
                                  const LinearTransform &transform) const;
    virtual RangeVector histogram(int kind, int index, const QPair<int, int> &range) const;
    virtual ImageSeriesLayout buildSeriesOrderLayout() const = 0;
    virtual ImageSeriesLayout buildInstanceOrderLayout() const = 0;
    virtual ImageSeriesLayout buildVolumeLayout() const;
    virtual int imageNumber(const SeriesImageIndex &image) const = 0;
    virtual double temporalPosition(const SeriesImageIndex &image) const = 0;
    virtual QVector<SeriesImageIndex> images() const = 0;

    ImageSeriesLayout layout(int kind) const;
    SeriesImageIndex imageAt(const ImageSeriesAddress &address) const;
    static SeriesImageIndex imageAt(const QVector<QVector<SeriesImageIndex>> &groups, int group, int index);
    ImageSeriesAddress address(int kind, const SeriesImageIndex &image) const;
    QVector<ImageSeriesAddress> addresses(int kind) const;
    QVector<SeriesImageIndex> images(int kind) const;
    const ImageSeriesLayout *findLayout(int kind, int index) const;

    ImageMetaData metaData(const ImageSeriesAddress &address) const;
    StoredValueRange pixelValueRange(const ImageSeriesAddress &address) const;
    PixData pixData(const ImageSeriesAddress &address) const;
    int imageNumber(const ImageSeriesAddress &address) const;
    RescaledValueRange rescaledValueRange(const SeriesImageIndex &image) const;

    QVector<double> sliceDistances(int kind, int index) const;
    QVector<DistanceCluster> sliceSpacingClusters(int kind, int index, double relativeTolerance) const;

protected:
    void computeSeriesMetaData();
    void refreshLayouts();
    void storeLayout(int kind, const ImageSeriesLayout &layout);

    // Stable sorts by a key computed once per image.
    static void sortByIntKey(QVector<SeriesImageIndex> &images,
                             const std::function<int(const SeriesImageIndex &)> &key);
    static void sortByDoubleKey(QVector<SeriesImageIndex> &images,
                                const std::function<double(const SeriesImageIndex &)> &key);
    QVector<SeriesImageIndex> largestOrientationGroup(const QVector<SeriesImageIndex> &images) const;
    // Keeps groups of at least the common count, cut to it; 0 when none.
    static int chooseCommonImageCount(const QVector<QVector<SeriesImageIndex>> &slices, ImageSeriesLayout &layout);

private:
    // Entry index of every group (index < 0: every image of the layout).
    QVector<SeriesImageIndex> visit(const ImageSeriesLayout &layout, int index) const;
    ImageMetaData merge(const QVector<SeriesImageIndex> &images) const;
    StoredValueRange storedRangeOf(const ImageSeriesLayout &layout, int index) const;
    RescaledValueRange rescaledRangeOf(const ImageSeriesLayout &layout, int index) const;
    RangeVector histogramOf(const ImageSeriesLayout &layout, int index, const QPair<int, int> &range,
                            const LinearTransform *transform) const;

    QHash<int, ImageSeriesLayout> m_layouts;
    ImageMetaData m_seriesMetaData;
};

// Distances between consecutive slices in stacking order; empty (and logged)
// when the slices do not run in one direction.
QVector<double> sliceDistances(const QVector<ImageMetaData> &slices);
// Values grouped by relative tolerance, each cluster {first value, count}.
QVector<QPair<double, int>> clusterValues(QVector<double> values, double relativeTolerance);

} // namespace Tessal
