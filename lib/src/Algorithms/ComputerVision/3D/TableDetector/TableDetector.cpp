/*
 * Finds a large, thin object apart from the body by thresholding dense voxels and examining the
 * air around them. findTable flood-fills the air reached from the faces of the dense bitmap's box.
 * It then walks the components of everything that is not that air and keeps those that are big
 * enough, optionally elongated, in contact with that air, and thin. detectAtThreshold feeds
 * findTable the dense bitmap from the m_denseVoxels callback and counts the dense voxels. detect
 * drives the search with a lowering threshold, dilates the result by a margin, and ORs in a second
 * flat-object pass at threshold 0.
 */
#include "Algorithms/ComputerVision/3D/TableDetector/TableDetector.h"

#include "Imaging/3D/VolumeModel.h"
#include "Imaging/3D/VoxelRegionFinder.h"
#include "Imaging/RenderTable/RenderTable.h"
#include "Imaging/Kernels/BitCount.h"
#include "Log/Log.h"
#include "Threading/MethodController.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Tessal {

namespace {

const QString logSource = QStringLiteral("lib/src/Algorithms/ComputerVision/3D/TableDetector/TableDetector");

// Prefixes the message with the source path and the caller's line, which callers pass as __LINE__.
void logError(int line, const QString &text)
{
    Log::error(QStringLiteral("%1:%2 %3").arg(logSource).arg(line).arg(text));
}

void logDebug(int line, const QString &text)
{
    Log::debug(QStringLiteral("%1:%2 %3").arg(logSource).arg(line).arg(text));
}

// Resets the output to the default bitmap and returns it, so every failure path can end in a
// single return statement.
VoxelBitmap &emptied(VoxelBitmap &output)
{
    output = VoxelBitmap();
    return output;
}

} // namespace

TableDetector::TableDetector(DenseVoxels denseVoxels, double spacing)
    : m_denseVoxels(std::move(denseVoxels))
    , m_spacing(spacing)
{
}

// The lambda copies the metadata and keeps the shared volume pointer alive, but captures mask as a
// raw pointer, so the mask must outlive every pass. With a null model the spacing is 0, so
// spacingUsable rejects each pass and the callback stays empty.
TableDetector::TableDetector(const VolumeModel *model, const ZqMask *mask)
    : m_spacing(model ? model->metaData().voxelSpacing() : 0.0)
{
    if (!model)
        return;
    // Held while the detector lives: a cache may drop the model's volume
    // between the passes.
    const VolumeMetaData metaData = model->metaData();
    const QSharedPointer<ZqVolume> held = model->sharedVolume();
    m_denseVoxels = [metaData, held, mask](int threshold) {
        // Opaque from half the window up: dense means at or above the
        // threshold.
        const RenderTable table = RenderTable::highIntensity(Qt::green, 1.0f);
        return VolumeModel::visibleVoxels(metaData, held, mask, table, Window(float(threshold), 1000.0f, 0.0f),
                                          0.1f);
    };
}

bool TableDetector::spacingUsable() const
{
    if (std::isfinite(m_spacing) && m_spacing > 0.0)
        return true;
    logDebug(__LINE__, QStringLiteral("invalid spacing %1").arg(m_spacing));
    return false;
}

qint64 TableDetector::minimumVoxelCount() const
{
    // Converts the area in square millimetres to a voxel count on one face: at 0.5 mm spacing, 500
    // / 0.25 = 2000 voxels. Quotients at or above 9e18 saturate to the qint64 maximum instead of
    // being converted.
    const double q = m_minimumArea / (m_spacing * m_spacing);
    return q >= 9.0e18 ? std::numeric_limits<qint64>::max() : qint64(q);
}

int TableDetector::marginRadius() const
{
    // Beyond the largest ball the dilation accepts, no margin is added.
    const double m = std::floor(2.0 / m_spacing + 0.5);
    return m > 1024.0 ? 0 : int(m);
}

VoxelBitmap &TableDetector::detect(VoxelBitmap &output, const MethodController *controller)
{
    if (!spacingUsable())
        return emptied(output);
    const int margin = marginRadius();
    qint64 visible = 0;
    qint64 table = 0;

    VoxelBitmap found;
    // The thresholds tried are -300, -400, -500 and -600, and each call rewrites visible and
    // table.
    int threshold = -300;
    detectAtThreshold(found, threshold, 0.0, &visible, &table);
    bool accepted = false;
    // The loop leaves unaccepted, with no dilation, when a pass finds nothing or the controller
    // stops. Lowering past -600 accepts the -600 result even though its table count failed the
    // test.
    while (found.hasWords() && !MethodController::isStopped(controller)) {
        // A table holds well under three quarters of the dense voxels; more
        // means the threshold took the body for table, so try lower.
        if (double(visible) * 0.75 > double(table)) {
            accepted = true;
            break;
        }
        threshold -= 100;
        if (threshold < -600) {
            accepted = true;
            break;
        }
        detectAtThreshold(found, threshold, 0.0, &visible, &table);
    }
    if (accepted && margin != 0 && !MethodController::isStopped(controller))
        found.dilateByBall(margin, 2);
    // A stop at any point up to here discards the search result and returns the empty bitmap.
    if (MethodController::isStopped(controller))
        return emptied(output);

    VoxelBitmap flat;
    // The second pass at threshold 0 uses aspect limit 5, so it keeps only components whose box
    // has one side more than five times another, and it must pass the same three-quarters test
    // before merging.
    detectAtThreshold(flat, 0, 5.0, &visible, &table);
    if (flat.hasWords() && !MethodController::isStopped(controller) && double(visible) * 0.75 > double(table)) {
        if (margin != 0 && !MethodController::isStopped(controller))
            flat.dilateByBall(margin, 2);
        if (!found.hasWords()) {
            found = flat;
        } else {
            // Merges word by word over the words both bitmaps hold; any words of found beyond
            // flat's length stay as they are.
            const qint64 count = std::min(found.wordCount, flat.wordCount);
            for (qint64 i = 0; i < count; ++i)
                found.words[i] |= flat.words[i];
        }
    }
    output = std::move(found);
    return output;
}

VoxelBitmap &TableDetector::detectAtThreshold(VoxelBitmap &output, int threshold, double aspectLimit,
                                              qint64 *visibleCount, qint64 *tableCount)
{
    if (visibleCount)
        *visibleCount = 0;
    if (tableCount)
        *tableCount = 0;
    // Both counts stay 0 on this path, and the visible count also stays 0 when the callback yields
    // an empty bitmap.
    if (!spacingUsable() || !m_denseVoxels)
        return emptied(output);
    const VoxelBitmap dense = m_denseVoxels(threshold);
    if (visibleCount && dense.hasWords())
        *visibleCount =
            Imaging::countSetBits(dense.words, 0, qint64(dense.width) * dense.height * dense.depth - 1);
    return findTable(output, dense, aspectLimit, tableCount);
}

VoxelBitmap &TableDetector::findTable(VoxelBitmap &output, const VoxelBitmap &dense, double aspectLimit,
                                      qint64 *tableCount)
{
    if (tableCount)
        *tableCount = 0;
    if (!spacingUsable())
        return emptied(output);
    if (!dense.hasWords() || !dense.box.isValid()) {
        logDebug(__LINE__, QStringLiteral("no external voxels found"));
        return emptied(output);
    }
    const qint64 minimumVoxels = minimumVoxelCount();
    // The thickness limit in voxels: 6 mm at 0.5 mm spacing is 12.
    const double maximumThickness = m_maximumThickness / m_spacing;
    const VoxelBox b = dense.box;

    VoxelRegionFinder finder(dense);
    // Rows of whole words, so that the dilation below takes the word path.
    VoxelBitmap external(b, true, 2);
    if (!finder.isReady() || !external.hasWords()) {
        logError(__LINE__, QStringLiteral("out of memory"));
        return emptied(output);
    }

    // Air reached from the faces of the box: every voxel of the four edges
    // along x, and both ends of every other row, seed a region.
    qint64 externalSum = 0;
    // Returns false only when the finder yields an invalid region, which callers report as out of
    // memory. A seed that gives an empty region adds nothing. Each grown region is painted into
    // external and then released from the finder.
    const auto grow = [&](int x, int y, int z) {
        const VoxelRegion region = finder.fill(x, y, z);
        if (!region.isValid())
            return false;
        if (region.voxelCount > 0) {
            finder.paint(external, region, true);
            externalSum += region.voxelCount;
            finder.releaseRegion(region);
        }
        return true;
    };
    for (int z = b.z0; z <= b.z1; ++z)
        for (int y = b.y0; y <= b.y1; ++y) {
            const bool edge = (z == b.z0 || z == b.z1) && (y == b.y0 || y == b.y1);
            bool grown = true;
            if (edge) {
                for (int x = b.x0; x <= b.x1 && grown; ++x)
                    grown = grow(x, y, z);
            } else {
                // The second seed is skipped when the box is one voxel wide, so the same voxel is
                // not filled twice.
                grown = grow(b.x0, y, z) && (b.x1 == b.x0 || grow(b.x1, y, z));
            }
            if (!grown) {
                logError(__LINE__, QStringLiteral("out of memory"));
                return emptied(output);
            }
        }
    if (externalSum == 0) {
        logDebug(__LINE__, QStringLiteral("no external voxels found"));
        return emptied(output);
    }

    // The clear voxels are now everything that is not external air: the
    // body, the table and air enclosed by either.
    finder.reset(external);
    VoxelBitmap touching;
    // touching is external dilated, so counting its bits inside a component measures how much of
    // that component borders the outside air.
    external.dilateTo(touching, 2);
    VoxelBitmap table(b, true, 2);
    if (!finder.isReady() || !touching.hasWords() || !table.hasWords()) {
        logError(__LINE__, QStringLiteral("out of memory"));
        return emptied(output);
    }

    qint64 count = 0;
    VoxelRegion region = finder.firstRegion();
    // The walk ends on an empty region when the components run out, and on an invalid one on
    // failure; the check below tells the two apart.
    for (; region.isValid() && !region.isEmpty(); region = finder.nextRegion(region)) {
        const qint64 voxels = region.voxelCount;
        if (voxels < minimumVoxels)
            continue;
        // With aspectLimit 5, a 400 x 300 x 20 box passes because 400 / 20 = 20 > 5, while a cube,
        // whose ratios are all 1, is skipped.
        if (aspectLimit > 0.0) {
            const VoxelBox r = finder.regionBox(region);
            const double dx = double(r.x1) - r.x0 + 1, dy = double(r.y1) - r.y0 + 1, dz = double(r.z1) - r.z0 + 1;
            const double ratios[] = {dy / dx, dz / dx, dx / dy, dz / dy, dx / dz, dy / dz};
            if (std::none_of(std::begin(ratios), std::end(ratios), [aspectLimit](double q) { return q > aspectLimit; }))
                continue;
        }
        const qint64 surface = finder.countSetVoxels(touching, region);
        // The zero test keeps the ratio below from dividing by zero when minimumVoxels is 0.
        if (surface < minimumVoxels || surface == 0)
            continue;
        // For a plate open on both faces this is its thickness in voxels.
        if (maximumThickness < 2.0 * double(voxels) / double(surface))
            continue;
        // Example: a 200 x 200 x 4 plate open on both faces has 160000 voxels and about 80000
        // touching ones, so 2 * 160000 / 80000 = 4, under a 12-voxel limit.
        finder.paint(table, region, true);
        // The tally counts only the dense voxels of kept components, not the air they enclose, so
        // detect compares it with the dense visible count.
        count += finder.countSetVoxels(dense, region);
    }
    if (!region.isValid()) {
        logError(__LINE__, QStringLiteral("out of memory"));
        return emptied(output);
    }
    if (tableCount)
        *tableCount = count;
    if (count < 1)
        return emptied(output);
    output = std::move(table);
    return output;
}

} // namespace Tessal
