/*
 * Provides the address-based tag and window lookups by resolving the address to an image key
 * first. It also derives window presets for a whole layout, or for one entry position across its
 * groups, by averaging each preset's bounds over the images involved. Subclasses supply the
 * key-based tags and windows that all of these calls end in.
 */
#include "Dicom/Model/Image/DicomTagImageSeries.h"

namespace Tessal {
namespace Dicom {

DicomTagImageSeries::DicomTagImageSeries() = default;

DicomTagImageSeries::~DicomTagImageSeries() = default;

FrameTagView DicomTagImageSeries::frameTags(const ImageSeriesAddress &address) const
{
    return frameTags(imageAt(address));
}

QVector<Window> DicomTagImageSeries::windows(const ImageSeriesAddress &address) const
{
    return windows(imageAt(address));
}

QVector<Window> DicomTagImageSeries::layoutWindows() const
{
    return layoutWindows(SeriesOrder);
}

QVector<Window> DicomTagImageSeries::layoutWindows(int kind) const
{
    if (!hasLayout(kind))
        return {};
    // Every image the layout positions takes part; averaging does not depend on their order.
    return averagedWindows(layout(kind).positions.keys().toVector());
}

QVector<Window> DicomTagImageSeries::layoutWindows(int kind, int index) const
{
    const ImageSeriesLayout *found = findLayout(kind, index);
    if (!found)
        return {};
    QVector<SeriesImageIndex> images;
    // The entry index picks the same position from each group, e.g. index 2 takes the third image
    // of every group that has at least three.
    for (const QVector<SeriesImageIndex> &group : found->groups) {
        // Groups too short for the entry have nothing to add.
        if (index < group.size())
            images.append(group.at(index));
    }
    return averagedWindows(images);
}

QVector<Window> DicomTagImageSeries::averagedWindows(const QVector<SeriesImageIndex> &images) const
{
    QVector<double> lowerSums;
    QVector<double> upperSums;
    QVector<int> counts;
    for (const SeriesImageIndex &image : images) {
        const QVector<Window> presets = windows(image);
        // One image without presets voids the whole result, so callers get no presets rather than
        // a partial average.
        if (presets.isEmpty())
            return {};
        // Preset lists may differ in length, and slot j averages only over images that have a j-th
        // preset; e.g. presets [A, B] and [C] give slot 0 the mean of A and C, and slot 1 just B.
        if (presets.size() > counts.size()) {
            lowerSums.resize(presets.size());
            upperSums.resize(presets.size());
            counts.resize(presets.size());
        }
        for (int j = 0; j < presets.size(); ++j) {
            lowerSums[j] += presets.at(j).lower();
            upperSums[j] += presets.at(j).upper();
            ++counts[j];
        }
    }
    QVector<Window> result;
    result.reserve(counts.size());
    // With no images, counts stays empty, so the result is empty and no division by zero occurs.
    for (int j = 0; j < counts.size(); ++j)
        result.append(Window::fromRange(float(lowerSums.at(j) / counts.at(j)), float(upperSums.at(j) / counts.at(j))));
    return result;
}

} // namespace Dicom
} // namespace Tessal
