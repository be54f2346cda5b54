/*
 * Implements the layout machinery of an image series. A subclass supplies keys, metadata, pixels
 * and its own series-order and instance-order layouts; refreshLayouts stores those together with a
 * volume layout built here by slice position and phase. Query methods then answer counts,
 * addresses, merged metadata, value ranges and histograms from the stored layouts. storeLayout
 * precomputes merged metadata once, while ranges and histograms are recomputed on each call by
 * visiting a layout's groups. An unknown kind or bad index yields an empty answer, with {1, 0} as
 * the empty range.
 */
#include "Imaging/2D/Series/ImageSeries.h"

#include "Log/Log.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <map>

namespace Tessal {

namespace {

// Passed as both tolerances of ImageMetaData::intersect when metadata of several images is merged.
constexpr double mergeTolerance = 1e-4;
// Used both to pick the largest orientation group and again to check every kept image against the
// first after sorting.
constexpr double orientationTolerance = 1e-4;
// Images whose slice positions differ from a slice's first position by at most this amount join
// that slice in buildVolumeLayout.
constexpr double slicePositionTolerance = 0.001;

void logError(int line, const QString &message)
{
    Log::error(QStringLiteral("%1:%2 %3").arg(QStringLiteral("lib/src/Imaging/2D/Series/ImageSeries")).arg(line).arg(message));
}

bool isEmptyRange(const StoredValueRange &range)
{
    // Any range whose upper end is below its lower end, such as the {1, 0} marker, counts as
    // empty.
    return range.second < range.first;
}

} // namespace

ImageSeries::ImageSeries() = default;

ImageSeries::~ImageSeries() = default;

bool ImageSeries::hasLayout(int kind) const
{
    return m_layouts.contains(kind);
}

int ImageSeries::imageCount(int kind) const
{
    const auto it = m_layouts.constFind(kind);
    return it == m_layouts.cend() ? 0 : it->positions.size();
}

int ImageSeries::groupCount(int kind) const
{
    const auto it = m_layouts.constFind(kind);
    return it == m_layouts.cend() ? 0 : it->groups.size();
}

int ImageSeries::indexCount(int kind) const
{
    const auto it = m_layouts.constFind(kind);
    return it == m_layouts.cend() ? 0 : it->indexCount;
}

int ImageSeries::groupImageCount(int kind, int group) const
{
    const auto it = m_layouts.constFind(kind);
    if (it == m_layouts.cend() || group < 0 || group >= it->groups.size())
        return 0;
    // The Volume layout reports 1 image per group whatever the group's real size; other kinds
    // report the group's actual size.
    return kind == Volume ? 1 : it->groups.at(group).size();
}

int ImageSeries::imageNumber(int kind, const SeriesImageIndex &image) const
{
    const auto it = m_layouts.constFind(kind);
    if (it == m_layouts.cend())
        return 0;
    const auto position = it->positions.constFind(image);
    // 0 means the image is not in the layout, as real numbers start at 1.
    return position == it->positions.cend() ? 0 : position->number;
}

ImageMetaData ImageSeries::seriesMetaData() const
{
    return m_seriesMetaData;
}

ImageMetaData ImageSeries::layoutMetaData(int kind) const
{
    const auto it = m_layouts.constFind(kind);
    return it == m_layouts.cend() ? ImageMetaData() : it->metaData;
}

ImageMetaData ImageSeries::layoutMetaData(int kind, int index) const
{
    const ImageSeriesLayout *found = findLayout(kind, index);
    // findLayout already limits index to [0, indexCount), and storeLayout sizes indexMetaData to
    // indexCount; the size check keeps at() in range in any case.
    if (!found || index >= found->indexMetaData.size())
        return ImageMetaData();
    return found->indexMetaData.at(index);
}

StoredValueRange ImageSeries::storedValueRange() const
{
    return storedValueRange(SeriesOrder);
}

StoredValueRange ImageSeries::storedValueRange(int kind) const
{
    const auto it = m_layouts.constFind(kind);
    // Index -1 makes storedRangeOf visit every image of the layout rather than one entry per
    // group.
    return it == m_layouts.cend() ? StoredValueRange(1, 0) : storedRangeOf(*it, -1);
}

StoredValueRange ImageSeries::storedValueRange(int kind, int index) const
{
    const ImageSeriesLayout *found = findLayout(kind, index);
    return found ? storedRangeOf(*found, index) : StoredValueRange(1, 0);
}

RescaledValueRange ImageSeries::valueRange() const
{
    return valueRange(SeriesOrder);
}

RescaledValueRange ImageSeries::valueRange(int kind) const
{
    const auto it = m_layouts.constFind(kind);
    return it == m_layouts.cend() ? RescaledValueRange(1.0f, 0.0f) : rescaledRangeOf(*it, -1);
}

RescaledValueRange ImageSeries::valueRange(int kind, int index) const
{
    const ImageSeriesLayout *found = findLayout(kind, index);
    return found ? rescaledRangeOf(*found, index) : RescaledValueRange(1.0f, 0.0f);
}

RangeVector ImageSeries::histogram(const QPair<int, int> &range) const
{
    return histogram(SeriesOrder, range);
}

RangeVector ImageSeries::histogram(int kind, const QPair<int, int> &range) const
{
    const auto it = m_layouts.constFind(kind);
    // Passing nullptr makes histogramOf add the stored pixel values without a transform.
    return it == m_layouts.cend() ? RangeVector() : histogramOf(*it, -1, range, nullptr);
}

RangeVector ImageSeries::histogram(int kind, int index, const QPair<int, int> &range,
                                   const LinearTransform &transform) const
{
    const ImageSeriesLayout *found = findLayout(kind, index);
    return found ? histogramOf(*found, index, range, &transform) : RangeVector();
}

RangeVector ImageSeries::histogram(int kind, int index, const QPair<int, int> &range) const
{
    const ImageSeriesLayout *found = findLayout(kind, index);
    return found ? histogramOf(*found, index, range, nullptr) : RangeVector();
}

ImageSeriesLayout ImageSeries::layout(int kind) const
{
    // QHash::value returns a default-constructed, empty layout when the kind is absent.
    return m_layouts.value(kind);
}

SeriesImageIndex ImageSeries::imageAt(const ImageSeriesAddress &address) const
{
    const auto it = m_layouts.constFind(address.kind);
    return it == m_layouts.cend() ? SeriesImageIndex() : imageAt(it->groups, address.group, address.index);
}

SeriesImageIndex ImageSeries::imageAt(const QVector<QVector<SeriesImageIndex>> &groups, int group, int index)
{
    // An out-of-range group or index gives a default key, whose isValid() is false.
    if (group < 0 || group >= groups.size() || index < 0 || index >= groups.at(group).size())
        return SeriesImageIndex();
    return groups.at(group).at(index);
}

ImageSeriesAddress ImageSeries::address(int kind, const SeriesImageIndex &image) const
{
    const auto it = m_layouts.constFind(kind);
    if (it == m_layouts.cend())
        return ImageSeriesAddress();
    const auto position = it->positions.constFind(image);
    if (position == it->positions.cend())
        return ImageSeriesAddress();
    return ImageSeriesAddress {kind, position->group, position->index};
}

QVector<ImageSeriesAddress> ImageSeries::addresses(int kind) const
{
    QVector<ImageSeriesAddress> result;
    const auto it = m_layouts.constFind(kind);
    if (it == m_layouts.cend())
        return result;
    for (int g = 0; g < it->groups.size(); ++g)
        for (int i = 0; i < it->groups.at(g).size(); ++i)
            result.append(ImageSeriesAddress {kind, g, i});
    return result;
}

QVector<SeriesImageIndex> ImageSeries::images(int kind) const
{
    QVector<SeriesImageIndex> result;
    const auto it = m_layouts.constFind(kind);
    if (it == m_layouts.cend())
        return result;
    for (const QVector<SeriesImageIndex> &group : it->groups)
        result += group;
    return result;
}

const ImageSeriesLayout *ImageSeries::findLayout(int kind, int index) const
{
    const auto it = m_layouts.constFind(kind);
    // Non-volume layouts keep indexCount at 1, so only index 0 is accepted for them.
    if (it == m_layouts.cend() || index < 0 || index >= it->indexCount)
        return nullptr;
    // The pointer refers into m_layouts and stays usable only until the hash is next modified, for
    // example by storeLayout.
    return &*it;
}

ImageMetaData ImageSeries::metaData(const ImageSeriesAddress &address) const
{
    return metaData(imageAt(address));
}

StoredValueRange ImageSeries::pixelValueRange(const ImageSeriesAddress &address) const
{
    return pixelValueRange(imageAt(address));
}

PixData ImageSeries::pixData(const ImageSeriesAddress &address) const
{
    return pixData(imageAt(address));
}

int ImageSeries::imageNumber(const ImageSeriesAddress &address) const
{
    return imageNumber(address.kind, imageAt(address));
}

RescaledValueRange ImageSeries::rescaledValueRange(const SeriesImageIndex &image) const
{
    const StoredValueRange stored = pixelValueRange(image);
    if (isEmptyRange(stored))
        return {1.0f, 0.0f};
    const LinearTransform t = metaData(image).rescale();
    // The rescale maps the two ends of the stored range separately.
    return {float(t.map(stored.first)), float(t.map(stored.second))};
}

QVector<double> ImageSeries::sliceDistances(int kind, int index) const
{
    const ImageSeriesLayout *found = findLayout(kind, index);
    if (!found)
        return {};
    QVector<ImageMetaData> slices;
    // Collects entry index of each group in group order, which is stacking order for the Volume
    // layout.
    for (const SeriesImageIndex &image : visit(*found, index))
        slices.append(metaData(image));
    return Tessal::sliceDistances(slices);
}

QVector<ImageSeries::DistanceCluster> ImageSeries::sliceSpacingClusters(int kind, int index,
                                                                        double relativeTolerance) const
{
    // The result is empty for an unknown layout, fewer than two slices, or slices that do not run
    // in one direction.
    const QVector<double> distances = sliceDistances(kind, index);
    if (distances.isEmpty())
        return {};
    return clusterValues(distances, relativeTolerance);
}

void ImageSeries::computeSeriesMetaData()
{
    m_seriesMetaData = merge(images());
}

void ImageSeries::refreshLayouts()
{
    // The array is indexed by kind, so the builders must appear in enum order (0, 1, 2). An empty
    // build is not stored and leaves any layout already held for that kind in place.
    const ImageSeriesLayout built[] = {buildSeriesOrderLayout(), buildInstanceOrderLayout(), buildVolumeLayout()};
    for (int kind = SeriesOrder; kind <= Volume; ++kind)
        if (!built[kind].isEmpty())
            storeLayout(kind, built[kind]);
}

void ImageSeries::storeLayout(int kind, const ImageSeriesLayout &source)
{
    // Only structure is copied from the source; both kinds of merged metadata are recomputed from
    // the images themselves.
    ImageSeriesLayout stored;
    stored.groups = source.groups;
    stored.positions = source.positions;
    stored.indexCount = source.indexCount;
    stored.indexMetaData.resize(std::max(0, source.indexCount));
    for (int i = 0; i < stored.indexMetaData.size(); ++i) {
        // Entry i is left as default metadata when the first group is shorter than i + 1. For
        // example, indexCount 3 with a first group of 2 leaves entry 2 default.
        if (stored.groups.isEmpty() || stored.groups.first().size() <= i)
            continue;
        stored.indexMetaData[i] = merge(visit(stored, i));
    }
    // Layout-wide metadata merges every image of every group.
    stored.metaData = merge(visit(stored, -1));
    m_layouts.insert(kind, stored);
}

QVector<SeriesImageIndex> ImageSeries::visit(const ImageSeriesLayout &layout, int index) const
{
    QVector<SeriesImageIndex> result;
    for (const QVector<SeriesImageIndex> &group : layout.groups) {
        if (index < 0)
            result += group;
        else if (index < group.size()) // short groups are skipped
            result.append(group.at(index));
    }
    return result;
}

ImageMetaData ImageSeries::merge(const QVector<SeriesImageIndex> &images) const
{
    if (images.isEmpty())
        return ImageMetaData();
    // The first image's metadata is the starting point, and each further image narrows it through
    // intersect.
    ImageMetaData merged = metaData(images.first());
    for (int i = 1; i < images.size(); ++i)
        merged.intersect(metaData(images.at(i)), mergeTolerance, mergeTolerance);
    return merged;
}

StoredValueRange ImageSeries::storedRangeOf(const ImageSeriesLayout &layout, int index) const
{
    const QVector<SeriesImageIndex> visited = visit(layout, index);
    StoredValueRange result(1, 0);
    if (visited.isEmpty())
        return result;
    const ImageMetaData reference = metaData(visited.first());
    for (const SeriesImageIndex &image : visited) {
        const ImageMetaData m = metaData(image);
        // Stored values are only comparable under one pixel type and one rescale, so any mismatch
        // makes the whole range empty.
        if (m.pixelType() != reference.pixelType() || m.rescaleSlope() != reference.rescaleSlope()
            || m.rescaleIntercept() != reference.rescaleIntercept())
            return StoredValueRange(1, 0);
        StoredValueRange range = pixelValueRange(image);
        // When an image reports no range of its own, the range declared in its metadata is used
        // instead.
        if (isEmptyRange(range))
            range = m.storedValueRange();
        // The first non-empty range starts the union, and later empty ones are ignored.
        if (isEmptyRange(result))
            result = range;
        else if (!isEmptyRange(range))
            result = {std::min(result.first, range.first), std::max(result.second, range.second)};
    }
    return result;
}

RescaledValueRange ImageSeries::rescaledRangeOf(const ImageSeriesLayout &layout, int index) const
{
    RescaledValueRange result(1.0f, 0.0f);
    for (const SeriesImageIndex &image : visit(layout, index)) {
        const ImageMetaData m = metaData(image);
        StoredValueRange range = pixelValueRange(image);
        if (isEmptyRange(range))
            range = m.storedValueRange();
        // Unlike storedRangeOf, mixed rescales are allowed here because ranges are compared in
        // rescaled units. However, one image with no range at all empties the result.
        if (isEmptyRange(range))
            return RescaledValueRange(1.0f, 0.0f);
        const LinearTransform t = m.rescale();
        const RescaledValueRange mapped(float(t.map(range.first)), float(t.map(range.second)));
        // first > second is the empty test for the running union.
        if (result.first > result.second)
            result = mapped;
        else if (mapped.first <= mapped.second)
            result = {std::min(result.first, mapped.first), std::max(result.second, mapped.second)};
    }
    return result;
}

RangeVector ImageSeries::histogramOf(const ImageSeriesLayout &layout, int index, const QPair<int, int> &range,
                                     const LinearTransform *transform) const
{
    RangeVector result(range);
    for (const SeriesImageIndex &image : visit(layout, index)) {
        const PixData pixels = pixData(image);
        // A single image without pixel data discards everything counted so far.
        if (!pixels.hasData())
            return RangeVector();
        if (transform)
            pixels.addToHistogram(result, *transform);
        else
            pixels.addToHistogram(result);
    }
    return result;
}

void ImageSeries::sortByIntKey(QVector<SeriesImageIndex> &images,
                               const std::function<int(const SeriesImageIndex &)> &key)
{
    QVector<QPair<int, SeriesImageIndex>> keyed;
    keyed.reserve(images.size());
    for (const SeriesImageIndex &image : images)
        keyed.append({key(image), image});
    // The sort is stable, so equal keys keep their input order. For example, keys 3, 1, 3 on A, B,
    // C give B, A, C.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (int i = 0; i < keyed.size(); ++i)
        images[i] = keyed.at(i).second;
}

void ImageSeries::sortByDoubleKey(QVector<SeriesImageIndex> &images,
                                  const std::function<double(const SeriesImageIndex &)> &key)
{
    QVector<QPair<double, SeriesImageIndex>> keyed;
    keyed.reserve(images.size());
    for (const SeriesImageIndex &image : images)
        keyed.append({key(image), image});
    // Same scheme as sortByIntKey, with a double key.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (int i = 0; i < keyed.size(); ++i)
        images[i] = keyed.at(i).second;
}

QVector<SeriesImageIndex> ImageSeries::largestOrientationGroup(const QVector<SeriesImageIndex> &images) const
{
    QVector<SeriesImageIndex> remaining = images;
    QVector<SeriesImageIndex> result;
    // Each pass starts a group with the first remaining image that has geometry, takes every image
    // of the same orientation, and defers the rest to the next pass. The loop ends because every
    // pass removes at least its reference or finds no image with geometry.
    while (!remaining.isEmpty()) {
        QVector<SeriesImageIndex> group;
        QVector<SeriesImageIndex> rest;
        ImageMetaData reference;
        for (const SeriesImageIndex &image : remaining) {
            const ImageMetaData m = metaData(image);
            if (!m.hasGeometry())
                continue; // dropped for good
            if (group.isEmpty()) {
                reference = m;
                group.append(image);
            } else if (m.sameOrientation(reference, orientationTolerance)) {
                group.append(image);
            } else {
                rest.append(image);
            }
        }
        // Strict comparison lets the earliest group win a tie in size.
        if (group.size() > result.size())
            result = group;
        remaining = rest;
    }
    return result;
}

int ImageSeries::chooseCommonImageCount(const QVector<QVector<SeriesImageIndex>> &slices, ImageSeriesLayout &layout)
{
    int largest = 0;
    for (const QVector<SeriesImageIndex> &slice : slices)
        largest = std::max(largest, slice.size());
    // exact[s] is the number of slices holding exactly s images.
    QVector<qint64> exact(largest + 1, 0);
    for (const QVector<SeriesImageIndex> &slice : slices)
        ++exact[slice.size()];
    // Turn exact counts into counts of slices with at least s images.
    QVector<qint64> atLeast = exact;
    // atLeast[0] keeps exact[0], and atLeast[largest] already equals exact[largest], so only the
    // counts in between gain the larger sizes.
    for (int s = 1; s < largest; ++s)
        for (int larger = s + 1; larger <= largest; ++larger)
            atLeast[s] += exact[larger];
    int chosen = 0;
    qint64 best = 0;
    for (int s = 0; s <= largest; ++s) {
        // A count must cover at least two slices, and >= lets a tie go to the larger image count.
        // For example, sizes 3, 3, 2 give atLeast[1] = 3, atLeast[2] = 3 and atLeast[3] = 2, so 2
        // is chosen and all three slices are cut to 2.
        if (atLeast[s] >= best && atLeast[s] > 1) {
            best = atLeast[s];
            chosen = s;
        }
    }
    // Groups are cleared even when 0 is returned, so the caller gets no partial layout.
    layout.groups.clear();
    if (chosen == 0)
        return 0;
    for (const QVector<SeriesImageIndex> &slice : slices)
        if (slice.size() >= chosen)
            layout.groups.append(slice.mid(0, chosen));
    return chosen;
}

ImageSeriesLayout ImageSeries::buildVolumeLayout() const
{
    ImageSeriesLayout layout;
    QVector<SeriesImageIndex> all = images();
    // Sorting by image number first makes it the tie-break for the later stable sorts and the
    // visiting order for orientation grouping.
    sortByIntKey(all, [this](const SeriesImageIndex &image) { return imageNumber(image); });
    QVector<SeriesImageIndex> kept = largestOrientationGroup(all);
    if (kept.isEmpty())
        return ImageSeriesLayout();
    // The key is negated, so slices run from the highest slice position to the lowest.
    sortByDoubleKey(kept, [this](const SeriesImageIndex &image) { return -metaData(image).slicePosition(); });

    const ImageMetaData first = metaData(kept.first());
    QVector<QVector<SeriesImageIndex>> slices;
    double groupPosition = 0.0;
    for (const SeriesImageIndex &image : kept) {
        const ImageMetaData m = metaData(image);
        // Orientation tolerance is not transitive, so an image that matched the group's original
        // reference can still fail against the new first image; the whole volume layout is then
        // dropped.
        if (!m.sameOrientation(first, orientationTolerance))
            return ImageSeriesLayout();
        const double position = m.slicePosition();
        // Images are compared with the slice's first position, not the previous image, so small
        // steps cannot chain. With a tolerance of 0.001, positions 10.0 and 9.999 share a slice,
        // but 9.9985 starts a new one.
        if (slices.isEmpty() || std::abs(position - groupPosition) > slicePositionTolerance) {
            slices.append(QVector<SeriesImageIndex>());
            groupPosition = position;
        }
        slices.last().append(image);
    }

    for (QVector<SeriesImageIndex> &slice : slices) {
        sortByDoubleKey(slice, [this](const SeriesImageIndex &image) { return temporalPosition(image); });
        const double smallest = temporalPosition(slice.first());
        for (int i = 1; i < slice.size(); ++i) {
            // After the sort, a phase that is not above the smallest means a tie with it (or a
            // NaN), and the slice falls back to image-number order. For example, 0, 0, 5 falls
            // back, while 0, 5, 5 keeps temporal order.
            if (!(temporalPosition(slice.at(i)) > smallest)) {
                sortByIntKey(slice, [this](const SeriesImageIndex &image) { return imageNumber(image); });
                break;
            }
        }
    }

    // When every slice has as many phases as the first, all slices are kept whole.
    int phases = slices.first().size();
    const bool uniform = std::all_of(slices.cbegin(), slices.cend(),
                                     [phases](const QVector<SeriesImageIndex> &s) { return s.size() == phases; });
    if (uniform) {
        layout.groups = slices;
    } else {
        phases = chooseCommonImageCount(slices, layout);
        if (phases == 0)
            return ImageSeriesLayout();
    }

    const int k = layout.groups.size();
    for (int g = 0; g < k; ++g)
        for (int o = 0; o < layout.groups.at(g).size(); ++o)
            layout.positions.insert(layout.groups.at(g).at(o), ImageSeriesLayout::Position {g, o, o * k + g + 1});
    // Each phase is addressed as one volume, so the entry index of the Volume layout selects a
    // phase.
    layout.indexCount = phases;
    return layout;
}

QVector<double> sliceDistances(const QVector<ImageMetaData> &slices)
{
    QVector<double> result;
    if (slices.size() < 2)
        return result;
    int direction = 0;
    for (int i = 1; i < slices.size(); ++i) {
        const double d = slices.at(i).slicePosition() - slices.at(i - 1).slicePosition();
        const int sign = d > 0 ? 1 : (d < 0 ? -1 : 0);
        // The direction is fixed by the first non-zero difference; zero differences are accepted
        // and recorded as distance 0.
        if (sign != 0 && direction == 0)
            direction = sign;
        // A slice without geometry has no position, so no order either.
        if ((sign != 0 && sign != direction) || std::isnan(d)) {
            logError(__LINE__, QStringLiteral("invalid slice order(slice #%1 distance=%2)")
                                   .arg(i)
                                   .arg(QString::number(d, 'g', QLocale::FloatingPointShortest)));
            return {};
        }
        // Distances are reported unsigned, whichever way the slices run.
        result.append(std::abs(d));
    }
    return result;
}

QVector<QPair<double, int>> clusterValues(QVector<double> values, double relativeTolerance)
{
    // values is taken by value, so sorting it leaves the caller's vector unchanged.
    std::sort(values.begin(), values.end());
    QVector<QPair<double, int>> clusters;
    for (double v : values) {
        if (!clusters.isEmpty()) {
            QPair<double, int> &last = clusters.last();
            // Each value is compared with the cluster's first value, relative to the larger of the
            // two. With a tolerance of 0.1, 1.05 joins a cluster started at 1.0 (0.105 > 0.05),
            // but 1.12 starts a new one (0.112 < 0.12).
            if (relativeTolerance * std::max(last.first, v) > std::abs(v - last.first)) {
                ++last.second;
                continue;
            }
        }
        clusters.append({v, 1});
    }
    return clusters;
}

} // namespace Tessal
