/*
 * Merges several images onto one target grid, and changes the pixel spacing of a single image.
 * combinePixData resamples each image through transformPixData, with uncovered pixels filled low.
 * A CombineRows job on the thread pool then merges the results row by row, weighting overlapping
 * samples by their distance from each source's border. resampleToSpacing runs a horizontal and
 * then a vertical Q15 respace pass, each split over the pool. It goes through an intermediate
 * buffer only when both axes change.
 */
#include "Imaging/2D/Geometry/PixDataCombine.h"

#include "Imaging/2D/Geometry/PixDataTransform.h"
#include "Imaging/Kernels/ResizeFilter.h"
#include "Imaging/Kernels/ResizeWeights.h"
#include "Imaging/Kernels/Respace.h"
#include "Multiprocessing/ThreadPoolManager.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Tessal::Imaging {

using Multiprocessing::ThreadPoolManager;

namespace {

// Read-only state shared by the merge jobs. Target and every non-null source are width-wide sample
// arrays of the same size, and inverses and sizes line up index by index with sources.
struct CombineRows
{
    std::uint8_t *target;
    // Null for an image that covers no target pixel: it holds no data.
    QVector<const std::uint8_t *> sources;
    int width;
    // Samples equal to this count as no data, and pixels that no source covers are set to it.
    std::int32_t noData;
    // These map target pixels back into each original image, for borderDistance.
    QVector<QTransform> inverses;
    QVector<QSize> sizes;

    template <typename Sample>
    void run(qint64 first, qint64 last) const
    {
        auto *out = reinterpret_cast<Sample *>(target);
        for (qint64 y = first; y <= last; ++y)
            for (int x = 0; x < width; ++x) {
                const qint64 i = y * width + x;
                int count = 0;
                qint64 sum = 0;
                for (const std::uint8_t *s : sources)
                    if (s && std::int32_t(reinterpret_cast<const Sample *>(s)[i]) != noData) {
                        ++count;
                        sum += reinterpret_cast<const Sample *>(s)[i];
                    }
                // With zero or one source holding data there is nothing to weigh: the pixel gets
                // noData, or that one sample as it stands.
                if (count < 2) {
                    out[i] = Sample(count == 0 ? noData : sum);
                    continue;
                }
                float weights = 0.0f;
                float weighted = 0.0f;
                for (int l = 0; l < sources.size(); ++l) {
                    const Sample *s = reinterpret_cast<const Sample *>(sources[l]);
                    if (!s || std::int32_t(s[i]) == noData)
                        continue;
                    // Samples near an image's edge count for less. E.g. values 100 and 200 at
                    // distances 1 and 3 give (100 + 600) / 4 = 175.
                    const float w = borderDistance(x, int(y), inverses[l], sizes[l]);
                    weights += w;
                    weighted += float(s[i]) * w;
                }
                // When every contributing source is on or past its border, all weights are 0 and
                // the plain mean sum / count is used. Both results truncate toward zero.
                out[i] = Sample(weights > 0.0f ? std::int32_t(weighted / weights) : std::int32_t(sum / count));
            }
    }
};

} // namespace

float borderDistance(int x, int y, const QTransform &inverse, const QSize &sourceSize)
{
    // Maps back to source coordinates. E.g. a 10 x 10 source and p = (2, 7) give edge distances 2,
    // 7, 7 and 2, so the result is 2.
    const QPointF p = inverse.map(QPointF(x, y));
    const float d[4] = {float(std::max(p.x(), 0.0)), float(std::max(sourceSize.width() - 1 - p.x(), 0.0)),
                        float(std::max(p.y(), 0.0)), float(std::max(sourceSize.height() - 1 - p.y(), 0.0))};
    return *std::min_element(d, d + 4);
}

PixData combinePixData(const QVector<PixData> &images, const QVector<QTransform> &transforms, const QSize &targetSize,
                       int kind, int parallelMode)
{
    try {
        if (images.isEmpty() || images.size() != transforms.size())
            return emptyPixData();
        // Parallel mode 2 is run as mode 1 for the merge.
        const int mode = parallelMode == 2 ? 1 : parallelMode;
        const int type = images.first().pixelType();
        if (type < PixelType::Signed8 || type > PixelType::Unsigned32)
            return emptyPixData();
        QVector<PixData> transformed;
        // The first image's lowest stored value marks no data for every source.
        CombineRows job{nullptr, {}, targetSize.width(), images.first().metaData().minStoredValue(), {}, {}};
        ScratchBuffer scratch;
        for (int i = 0; i < images.size(); ++i) {
            if (images[i].pixelType() != type)
                return emptyPixData();
            // Each image is resampled to the full target size with a fill far below any type's
            // range. The fills clamp it to the type's lowest value, so pixels an image does not
            // reach read as no data when that value equals noData. Only the images after the first
            // get the shared scratch buffer.
            transformed.append(transformPixData(images[i], targetSize, transforms[i], kind, i == 0 ? nullptr : &scratch,
                                                -2147483647, 2));
            // A failed or uncovered transform gives the empty PixData, whose null entry the row
            // job skips. The transformed vector keeps each result alive while the job reads it.
            job.sources.append(transformed.last().hasData() ? transformed.last().constData() : nullptr);
            job.inverses.append(transforms[i].inverted());
            job.sizes.append(images[i].size());
        }
        // The merged image takes its geometry from the first image and the first transform.
        PixData result = PixData::fromMetaData(transformedMetaData(images.first().metaData(), targetSize, transforms.first()),
                                               true);
        if (!result.data()) {
            qDebug("attempt to modify const pixdata");
            return emptyPixData();
        }
        job.target = result.data();
        // dispatchScalarType picks the sample type, and the pool splits the target rows among run
        // calls.
        dispatchScalarType(type, [&](auto tag) {
            using Sample = typename decltype(tag)::Sample;
            ThreadPoolManager::parallelFor(
                mode != 0, [&job](qint64 first, qint64 last) { job.run<Sample>(first, last); }, targetSize.height());
        });
        return result;
    } catch (const std::bad_alloc &) {
        return emptyPixData();
    }
}

PixData resampleToSpacing(const PixData &source, const QSize &targetSize, const QSizeF &sourceSpacing,
                          const QSizeF &targetSpacing, const QVector<float> &columnSpacings,
                          const QVector<float> &rowSpacings, int kind, int parallelMode)
{
    try {
        const int type = source.pixelType();
        if (!source.hasData() || type < PixelType::Signed8 || type > PixelType::Rgba8 || targetSize.isEmpty())
            return emptyPixData();
        // An axis is resampled when its spacing changes or when a spacing list is given for it.
        const bool horizontal = sourceSpacing.width() != targetSpacing.width() || !columnSpacings.isEmpty();
        const bool vertical = sourceSpacing.height() != targetSpacing.height() || !rowSpacings.isEmpty();
        // A pass that does not run leaves its axis as it is; spacing lists
        // hold one spacing per pair of neighbouring samples.
        if ((!horizontal && source.width() != targetSize.width()) || (!vertical && source.height() != targetSize.height())
            || (!columnSpacings.isEmpty() && columnSpacings.size() != source.width() - 1)
            || (!rowSpacings.isEmpty() && rowSpacings.size() != source.height() - 1))
            return emptyPixData();
        ImageMetaData meta = source.metaData();
        meta.setSize(targetSize);
        meta.setPixelSpacing(targetSpacing);
        PixData target = PixData::fromMetaData(meta, true);
        if (!target.data())
            return emptyPixData();
        // Neither axis changes, and validation made the sizes equal, so a byte copy is enough.
        if (!horizontal && !vertical) {
            std::memcpy(target.data(), source.constData(), size_t(source.byteCount()));
            return target;
        }
        const ResizeFilter filter(kind);
        const bool parallel = parallelMode != 0;
        const int bpp = source.bytesPerPixel();
        // The horizontal pass keeps the source's row count: target width by source height.
        const QSize plane(targetSize.width(), source.height());
        QByteArray intermediate;
        const std::uint8_t *rowSource = source.constData();
        if (horizontal) {
            // Regular grids scale by source spacing over target spacing, with 15 fraction bits;
            // e.g. 0.5 to 1.0 gives 0.5.
            const ResizeWeights columns = !columnSpacings.isEmpty()
                ? ResizeWeights::buildIrregular(kind, targetSize.width(), columnSpacings, float(targetSpacing.width()))
                : ResizeWeights::build(kind, 0, targetSize.width() - 1, source.width(),
                                       float(sourceSpacing.width() / targetSpacing.width()), 0.0f, 15);
            std::uint8_t *destination = target.data();
            // When a vertical pass follows, horizontal output goes to an intermediate buffer that
            // the vertical pass then reads. Otherwise it goes straight into the target, whose
            // height validation made equal to the source's.
            if (vertical) {
                intermediate = QByteArray(int(qint64(bpp) * plane.width() * plane.height()), Qt::Uninitialized);
                destination = reinterpret_cast<std::uint8_t *>(intermediate.data());
                rowSource = destination;
            }
            ThreadPoolManager::parallelFor(
                parallel,
                [&](qint64 first, qint64 last) {
                    // Each job gets a band of source rows and a source pointer already moved to
                    // row first.
                    if (last >= first)
                        Scalar::respaceHorizontal(type, plane, QRect(0, int(first), plane.width(), int(last - first + 1)),
                                                  destination, source.size(),
                                                  source.constData() + first * source.width() * bpp, columns);
                },
                source.height());
        }
        if (vertical) {
            const ResizeWeights rows = !rowSpacings.isEmpty()
                ? ResizeWeights::buildIrregular(kind, targetSize.height(), rowSpacings, float(targetSpacing.height()))
                : ResizeWeights::build(kind, 0, targetSize.height() - 1, source.height(),
                                       float(sourceSpacing.height() / targetSpacing.height()), 0.0f, 15);
            // The vertical pass reads the intermediate plane when the horizontal pass ran, and the
            // source otherwise.
            const QSize from = horizontal ? plane : source.size();
            std::uint8_t *destination = target.data();
            // Jobs split the target rows, and each reads whatever rows of the whole plane its
            // weights need.
            ThreadPoolManager::parallelFor(
                parallel,
                [&](qint64 first, qint64 last) {
                    if (last >= first)
                        Scalar::respaceVertical(type, targetSize, QRect(QPoint(0, 0), targetSize), int(first), int(last),
                                                destination, from, rowSource, rows);
                },
                targetSize.height());
        }
        return target;
    } catch (const std::bad_alloc &) {
        return emptyPixData();
    }
}

} // namespace Tessal::Imaging
