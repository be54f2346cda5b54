/*
 * Keeps a volume's cut mask and its undo queue in step with one or more renderers. The editor's
 * own mask (mask id below zero) lives either as a compact engine mask or as an expanded voxel
 * bitmap: edits work on the bitmap and drop the compact form, and currentMask compacts it again.
 * Layer masks (positive ids) are edited inside the renderers, and their result is copied back as
 * the own mask. Each successful edit pushes its engine record at m_position and cuts off any redo
 * tail; undo and redo replay those records backward or forward and move m_position.
 */
#include "Imaging/3D/VolumeMaskEditor.h"

#include "Imaging/3D/MaskEditStream.h"
#include "Imaging/3D/VolumeModel.h"
#include "Imaging/RenderTable/RenderTable.h"
#include "Log/Log.h"
#include "VolumeEngine/EngineErrorText.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Tessal {

namespace {

// Copies through the engine, so copies of the editor don't share records; null stays null.
QSharedPointer<ZqMask> copied(const QSharedPointer<ZqMask> &mask)
{
    return mask ? sharedMask(zqCopyMask(mask.data())) : QSharedPointer<ZqMask>();
}

// Renderers and mask ids pair by index, and callers read index 0, so both lists must be non-empty
// and of the same length.
bool listsMatch(const QVector<ZqRenderer *> &renderers, const QVector<int> &maskIds)
{
    return !renderers.isEmpty() && renderers.size() == maskIds.size();
}

void logSerializeFailure(const char *what, ZqResult code)
{
    Log::error(QStringLiteral("Failed to serialize %1. Error code (%2): %3")
                   .arg(QLatin1String(what))
                   .arg(code)
                   .arg(engineErrorText(code)));
}

// The engine's box of a voxel box.
struct EngineBox
{
    // The order x0, y0, z0, x1, y1, z1 is the one maskBoxBitmap reads back from the engine.
    explicit EngineBox(const VoxelBox &b)
        : values{b.x0, b.y0, b.z0, b.x1, b.y1, b.z1}
    {
    }
    int32_t values[6];
};

} // namespace

VolumeMaskEditor::VolumeMaskEditor() = default;

VolumeMaskEditor::VolumeMaskEditor(const VolumeMetaData &metaData, const QSharedPointer<ZqVolume> &volume,
                                   StampSource stampSource)
    : m_metaData(metaData)
    , m_volume(volume)
    , m_stampSource(stampSource)
{
}

VolumeMaskEditor::VolumeMaskEditor(const VolumeModel *model, StampSource stampSource)
    : m_stampSource(stampSource)
{
    rebind(model);
}

// The own mask, the bitmap words and every queued record are duplicated; the volume is referenced,
// not copied.
VolumeMaskEditor::VolumeMaskEditor(const VolumeMaskEditor &other)
    : m_metaData(other.m_metaData)
    , m_volume(other.m_volume)
    , m_mask(copied(other.m_mask))
    , m_position(other.m_position)
    , m_syncedPosition(other.m_syncedPosition)
    , m_stampSource(other.m_stampSource)
{
    if (other.m_bitmap.hasWords())
        other.m_bitmap.copyTo(m_bitmap);
    m_queue.reserve(other.m_queue.size());
    for (const MaskEditEntry &entry : other.m_queue)
        m_queue.append(MaskEditEntry{copied(entry.record), entry.stamp});
}

VolumeMaskEditor &VolumeMaskEditor::operator=(const VolumeMaskEditor &other)
{
    // Builds a full copy first and then moves it in, so the duplication rules of the copy
    // constructor apply.
    if (this != &other)
        *this = VolumeMaskEditor(other);
    return *this;
}

VolumeMaskEditor::VolumeMaskEditor(VolumeMaskEditor &&other) noexcept = default;
VolumeMaskEditor &VolumeMaskEditor::operator=(VolumeMaskEditor &&other) noexcept = default;
VolumeMaskEditor::~VolumeMaskEditor() = default;

void VolumeMaskEditor::rebind(const VolumeMetaData &metaData, const QSharedPointer<ZqVolume> &volume)
{
    m_metaData = metaData;
    m_volume = volume;
}

void VolumeMaskEditor::rebind(const VolumeModel *model)
{
    // A null model unbinds the editor, and later edits then fail because no volume is left.
    if (model)
        rebind(model->metaData(), model->sharedVolume());
    else
        rebind(VolumeMetaData(), QSharedPointer<ZqVolume>());
}

void VolumeMaskEditor::setMask(const QSharedPointer<ZqMask> &mask)
{
    m_bitmap = VoxelBitmap();
    m_mask = mask;
    // Marks the new mask as matching every applied entry, so the last synced entry is m_position -
    // 1.
    m_syncedPosition = m_position - 1;
}

int VolumeMaskEditor::restoreState(const QSharedPointer<ZqMask> &mask, const QVector<MaskEditEntry> &queue,
                                   int position)
{
    m_bitmap = VoxelBitmap();
    m_mask = mask;
    m_queue = queue;
    // A position out of range is clamped: with 3 queued entries, 5 becomes 3, and the returned
    // index of the last applied entry is 2.
    m_position = std::clamp(position, 0, int(m_queue.size()));
    m_syncedPosition = m_position - 1;
    return m_position - 1;
}

MaskEditEntry VolumeMaskEditor::nextEntry() const
{
    // Gives an empty entry when nothing is left to redo; lastEntry does the same when nothing is
    // left to undo.
    return m_position < m_queue.size() ? m_queue[m_position] : MaskEditEntry();
}

MaskEditEntry VolumeMaskEditor::lastEntry() const
{
    return m_position > 0 ? m_queue[m_position - 1] : MaskEditEntry();
}

QSharedPointer<ZqMask> VolumeMaskEditor::currentMask()
{
    // Compacts the expanded bitmap only when no compact mask exists, and the bitmap is dropped
    // only after the engine succeeds.
    if (!m_mask && m_bitmap.hasWords()) {
        const QSharedPointer<ZqVolume> volume = m_volume.toStrongRef();
        if (!volume)
            return QSharedPointer<ZqMask>();
        ZqMask *record = nullptr;
        // Out of memory keeps the expanded form rather than losing the cuts.
        if (zqCreateMask(volume.data(), m_bitmap.words, &record) != ZQ_OK)
            return QSharedPointer<ZqMask>();
        m_mask = sharedMask(record);
        m_bitmap = VoxelBitmap();
    }
    return m_mask;
}

VoxelBitmap VolumeMaskEditor::currentBitmap()
{
    // Creates an empty bitmap sized by the metadata, then fills it from the compact mask if one
    // exists; the compact mask is kept.
    if (!m_bitmap.hasWords())
        m_bitmap = m_metaData.createBitmap();
    if (m_bitmap.hasWords() && m_mask) {
        if (const QSharedPointer<ZqVolume> volume = m_volume.toStrongRef())
            zqMaskToBitmap(volume.data(), m_bitmap.words, m_mask.data());
    }
    return m_bitmap;
}

VoxelBitmap VolumeMaskEditor::maskAsBitmap()
{
    // Unlike currentBitmap, this leaves the editor's state alone: it returns an existing bitmap,
    // or else a fresh expansion.
    if (m_bitmap.hasWords() || !m_mask)
        return m_bitmap;
    VoxelBitmap bitmap = m_metaData.createBitmap();
    const QSharedPointer<ZqVolume> volume = m_volume.toStrongRef();
    if (bitmap.hasWords() && volume)
        zqMaskToBitmap(volume.data(), bitmap.words, m_mask.data());
    return bitmap;
}

VoxelBitmap VolumeMaskEditor::maskBoxBitmap() const
{
    if (!m_mask)
        return VoxelBitmap();
    // Only the mask's bounding box is expanded, so the bitmap is limited to that box.
    int32_t b[6];
    if (zqGetMaskBox(m_mask.data(), b) != ZQ_OK)
        return VoxelBitmap();
    const VoxelBox box(b[0], b[1], b[2], b[3], b[4], b[5]);
    VoxelBitmap bitmap(box, true, 2);
    if (bitmap.hasWords())
        zqMaskToBoxBitmap(bitmap.words, b, bitmap.width, m_mask.data());
    return bitmap;
}

bool VolumeMaskEditor::readVisibleVoxels(ZqRenderer *renderer, int maskId, const float *valueTable, float threshold,
                                         VoxelBitmap &target)
{
    const QSharedPointer<ZqVolume> volume = m_volume.toStrongRef();
    if (!volume || !target.hasWords())
        return false;
    // A renderer that doesn't hold this volume has no layer to read.
    const int32_t layer = zqFindVolumeLayer(renderer, volume.data());
    if (layer < 0)
        return false;
    const EngineBox box(target.bounds());
    // For the own mask, the engine reads layer mask 0 through valueTable, and then voxels set in
    // the own bitmap are removed; currentBitmap may expand the own mask as a side effect.
    if (maskId < 0) {
        if (zqReadVisibleVoxelsInBox(renderer, valueTable, layer, 0, threshold, target.words, box.values) != ZQ_OK)
            return false;
        target.subtract(currentBitmap(), VoxelBox(), 2);
        return true;
    }
    // Layer masks are read without a value table.
    return zqReadVisibleVoxelsInBox(renderer, nullptr, layer, maskId, threshold, target.words, box.values) == ZQ_OK;
}

void *VolumeMaskEditor::lookupTable(const RenderTable &table, const Window &window) const
{
    const QSharedPointer<ZqVolume> volume = m_volume.toStrongRef();
    if (!volume)
        return nullptr;
    const int low = zqGetVolumeMinValue(volume.data());
    // The table spans 65536 values from the volume minimum: a minimum of -1024 gives -1024..64511.
    return table.makeOpacityLut(ValueRange{low, low + 65535}, m_metaData.rescale(), window);
}

void VolumeMaskEditor::pushEdit(ZqMask *record)
{
    // Drops the redo tail: with 5 entries and position 2, the queue shrinks to 3, the position
    // becomes 3 and entry 2 takes the record. The stamp is -1 without a stamp source.
    m_queue.resize(m_position + 1);
    ++m_position;
    m_queue[m_position - 1] = MaskEditEntry{sharedMask(record), m_stampSource ? m_stampSource() : -1};
}

void VolumeMaskEditor::editApplied(ZqRenderer *renderer, int maskId)
{
    // An own-mask edit already lives in the editor, so only the synced position moves; mask id 0
    // copies nothing back.
    if (maskId < 0) {
        m_syncedPosition = m_position - 1;
        return;
    }
    if (maskId == 0)
        return;
    const QSharedPointer<ZqVolume> volume = m_volume.toStrongRef();
    ZqMask *copy = nullptr;
    // A layer edit is copied back from the renderer and becomes the own mask through setMask.
    if (volume
        && zqGetLayerMask(renderer, zqFindVolumeLayer(renderer, volume.data()), maskId, &copy) == ZQ_OK)
        setMask(sharedMask(copy));
}

template <typename OwnEdit>
void VolumeMaskEditor::editOwnMask(int &code, OwnEdit edit)
{
    // own.words receive the edit. On success the compact mask is dropped, so the expanded bitmap
    // is the only form until currentMask compacts it. No bitmap means out of memory.
    const VoxelBitmap own = currentBitmap();
    if (!own.hasWords()) {
        code = ZQ_OUT_OF_MEMORY;
        return;
    }
    code = edit(own.words);
    if (code == ZQ_OK)
        m_mask.reset();
}

template <typename LayerEdit>
bool VolumeMaskEditor::editLayers(const QVector<ZqRenderer *> &renderers, const QVector<int> &maskIds,
                                  const ZqVolume *volume, bool alwaysQueue, ZqMask *&record, int &code,
                                  LayerEdit edit)
{
    for (int i = 0; i < renderers.size(); ++i) {
        // Only the first renderer returns the record; the others apply the same change without
        // one.
        code = edit(renderers[i], maskIds[i], i == 0 ? &record : nullptr);
        if (code != ZQ_OK && !alwaysQueue) {
            // Every renderer or none: those already edited go back.
            if (record) {
                // Applying the record undoes it, as step does when moving backward, for each
                // renderer before the failing one.
                for (int j = 0; j < i; ++j)
                    zqApplyLayerMask(renderers[j], volume, maskIds[j], record);
                zqFree(record);
                record = nullptr;
            }
            return false;
        }
    }
    return true;
}

bool VolumeMaskEditor::queueEdit(ZqMask *record, int code, bool alwaysQueue, ZqRenderer *renderer, int maskId,
                                 bool followTarget)
{
    // Without alwaysQueue, a failed edit or one that made no record is freed and dropped. With
    // alwaysQueue, even a null record is pushed, as an entry that step passes over without
    // touching any renderer.
    if (!alwaysQueue && (code != ZQ_OK || !record)) {
        zqFree(record);
        return false;
    }
    const bool recorded = record != nullptr;
    pushEdit(record);
    // Syncs only when there was a record and the caller wants the own mask to follow the edited
    // target.
    if (recorded && followTarget)
        editApplied(renderer, maskId);
    return true;
}

bool VolumeMaskEditor::editWithBitmap(const QVector<ZqRenderer *> &renderers, const std::uint32_t *words, int &code,
                                      bool alwaysQueue, const QVector<int> &maskIds, BitmapEdit edit)
{
    code = ZQ_OK;
    if (!listsMatch(renderers, maskIds))
        return false;
    const QSharedPointer<ZqVolume> volume = m_volume.toStrongRef();
    if (!volume)
        return false;
    // CutInverse passes invert 1 to the cut; Restore ignores it.
    const uint32_t invert = edit == BitmapEdit::CutInverse ? 1 : 0;
    const bool restore = edit == BitmapEdit::Restore;
    ZqMask *record = nullptr;
    // Null words run no edit: code stays ZQ_OK and record stays null, so queueEdit returns false
    // unless alwaysQueue pushes an empty entry.
    if (words && maskIds[0] < 0) {
        editOwnMask(code, [&](std::uint32_t *own) {
            return restore ? zqRestoreBitmap(own, volume.data(), words, &record, 0)
                           : zqCutBitmap(own, volume.data(), words, &record, invert);
        });
    } else if (words
               && !editLayers(renderers, maskIds, volume.data(), alwaysQueue, record, code,
                              [&](ZqRenderer *renderer, int id, ZqMask **out) {
                                  return restore ? zqRestoreLayerMask(renderer, volume.data(), id, words, out, 0)
                                                 : zqCutLayerMask(renderer, volume.data(), id, words, out, invert);
                              })) {
        return false;
    }
    // With followTarget set, a layer cut's result in the first renderer becomes the own mask.
    return queueEdit(record, code, alwaysQueue, renderers[0], maskIds[0], true);
}

bool VolumeMaskEditor::editWithBox(const QVector<ZqRenderer *> &renderers, const std::uint32_t *words,
                                   const VoxelBox &box, int &code, bool alwaysQueue, const QVector<int> &maskIds,
                                   bool restore)
{
    code = ZQ_OK;
    if (!listsMatch(renderers, maskIds))
        return false;
    const QSharedPointer<ZqVolume> volume = m_volume.toStrongRef();
    if (!volume)
        return false;
    // The layer is looked up once, from the first renderer, and used for every renderer's edit.
    const int32_t layer = zqFindVolumeLayer(renderers[0], volume.data());
    if (layer < 0)
        return false;
    const EngineBox b(box);
    ZqMask *record = nullptr;
    if (words && maskIds[0] < 0) {
        editOwnMask(code, [&](std::uint32_t *own) {
            return restore ? zqRestoreBitmapBox(own, volume.data(), words, b.values, &record, 0)
                           : zqCutBitmapBox(own, volume.data(), words, b.values, &record, 0);
        });
    } else if (words
               && !editLayers(renderers, maskIds, volume.data(), alwaysQueue, record, code,
                              [&](ZqRenderer *renderer, int id, ZqMask **out) {
                                  return restore ? zqRestoreLayerMaskBox(renderer, layer, id, words, b.values, out)
                                                 : zqCutLayerMaskBox(renderer, layer, id, words, b.values, out);
                              })) {
        return false;
    }
    // Box edits leave the own mask as it is.
    return queueEdit(record, code, alwaysQueue, renderers[0], maskIds[0], false);
}

bool VolumeMaskEditor::cutBitmap(const QVector<ZqRenderer *> &renderers, const std::uint32_t *words, int &code,
                                 bool alwaysQueue, const QVector<int> &maskIds)
{
    return editWithBitmap(renderers, words, code, alwaysQueue, maskIds, BitmapEdit::Cut);
}

bool VolumeMaskEditor::cutBitmap(ZqRenderer *renderer, const std::uint32_t *words, int &code, bool alwaysQueue,
                                 int maskId)
{
    return cutBitmap(QVector<ZqRenderer *>{renderer}, words, code, alwaysQueue, QVector<int>{maskId});
}

bool VolumeMaskEditor::cutBitmapInverse(const QVector<ZqRenderer *> &renderers, const std::uint32_t *words,
                                        int &code, bool alwaysQueue, const QVector<int> &maskIds)
{
    return editWithBitmap(renderers, words, code, alwaysQueue, maskIds, BitmapEdit::CutInverse);
}

bool VolumeMaskEditor::cutBitmapInverse(ZqRenderer *renderer, const std::uint32_t *words, int &code,
                                        bool alwaysQueue, int maskId)
{
    return cutBitmapInverse(QVector<ZqRenderer *>{renderer}, words, code, alwaysQueue, QVector<int>{maskId});
}

bool VolumeMaskEditor::restoreBitmap(const QVector<ZqRenderer *> &renderers, const std::uint32_t *words, int &code,
                                     bool alwaysQueue, const QVector<int> &maskIds)
{
    return editWithBitmap(renderers, words, code, alwaysQueue, maskIds, BitmapEdit::Restore);
}

bool VolumeMaskEditor::restoreBitmap(ZqRenderer *renderer, const std::uint32_t *words, int &code, bool alwaysQueue,
                                     int maskId)
{
    return restoreBitmap(QVector<ZqRenderer *>{renderer}, words, code, alwaysQueue, QVector<int>{maskId});
}

bool VolumeMaskEditor::cutBitmap(const QVector<ZqRenderer *> &renderers, const VoxelBitmap &bitmap, int &code,
                                 bool alwaysQueue, const QVector<int> &maskIds)
{
    return editWithBox(renderers, bitmap.words, bitmap.bounds(), code, alwaysQueue, maskIds, false);
}

bool VolumeMaskEditor::cutBitmap(ZqRenderer *renderer, const std::uint32_t *words, const VoxelBox &box, int &code,
                                 bool alwaysQueue, int maskId)
{
    return editWithBox(QVector<ZqRenderer *>{renderer}, words, box, code, alwaysQueue, QVector<int>{maskId}, false);
}

bool VolumeMaskEditor::restoreBitmap(const QVector<ZqRenderer *> &renderers, const VoxelBitmap &bitmap, int &code,
                                     bool alwaysQueue, const QVector<int> &maskIds)
{
    return editWithBox(renderers, bitmap.words, bitmap.bounds(), code, alwaysQueue, maskIds, true);
}

bool VolumeMaskEditor::restoreBitmap(ZqRenderer *renderer, const std::uint32_t *words, const VoxelBox &box,
                                     int &code, bool alwaysQueue, int maskId)
{
    return editWithBox(QVector<ZqRenderer *>{renderer}, words, box, code, alwaysQueue, QVector<int>{maskId}, true);
}

bool VolumeMaskEditor::cutContour(ZqRenderer *renderer, const QVector<QPointF> &points, int &code, bool alwaysQueue,
                                  bool inverse, int maskId)
{
    code = ZQ_OK;
    // Fewer than three points enclose no area and are rejected before any engine call.
    if (points.size() < 3)
        return false;
    const QSharedPointer<ZqVolume> volume = m_volume.toStrongRef();
    if (!volume)
        return false;
    // Points go to the engine as one interleaved x, y array.
    std::vector<double> xy;
    xy.reserve(size_t(points.size()) * 2);
    for (const QPointF &p : points) {
        xy.push_back(p.x());
        xy.push_back(p.y());
    }
    // inverse sets the lowest flag bit.
    const uint32_t flags = 2 | (inverse ? 1 : 0);
    const int32_t count = int32_t(points.size());
    ZqMask *record = nullptr;
    if (maskId < 0) {
        editOwnMask(code, [&](std::uint32_t *own) {
            return zqCutBitmapByContour(own, renderer, volume.data(), xy.data(), count, &record, flags);
        });
    } else {
        code = zqCutLayerMaskByContour(renderer, volume.data(), maskId, xy.data(), count, &record, flags);
    }
    return queueEdit(record, code, alwaysQueue, renderer, maskId, true);
}

bool VolumeMaskEditor::undo(const QVector<ZqRenderer *> &renderers, const QVector<int> &maskIds)
{
    return step(renderers, maskIds, false);
}

bool VolumeMaskEditor::undo(ZqRenderer *renderer, int maskId)
{
    return undo(QVector<ZqRenderer *>{renderer}, QVector<int>{maskId});
}

bool VolumeMaskEditor::redo(const QVector<ZqRenderer *> &renderers, const QVector<int> &maskIds)
{
    return step(renderers, maskIds, true);
}

bool VolumeMaskEditor::redo(ZqRenderer *renderer, int maskId)
{
    return redo(QVector<ZqRenderer *>{renderer}, QVector<int>{maskId});
}

bool VolumeMaskEditor::step(const QVector<ZqRenderer *> &renderers, const QVector<int> &maskIds, bool forward)
{
    if (!listsMatch(renderers, maskIds))
        return false;
    // Forward needs an entry at m_position to redo; backward needs one before it to undo.
    if (forward ? m_position >= m_queue.size() : m_position <= 0)
        return false;
    const MaskEditEntry entry = m_queue[forward ? m_position : m_position - 1];
    const int before = m_position;
    // The position moves before the record is applied, so an entry without a record still counts
    // as a step.
    m_position += forward ? 1 : -1;
    if (!entry.record)
        return true;
    bool applied = true;
    // applyRecord is called before the && test, so every renderer is tried even after one fails.
    for (int i = 0; i < renderers.size(); ++i)
        applied = applyRecord(renderers[i], maskIds[i], entry.record.data(), forward) && applied;
    // With one renderer a failed step changed nothing: the position says so.
    if (!applied && renderers.size() == 1)
        m_position = before;
    return applied;
}

bool VolumeMaskEditor::applyRecord(ZqRenderer *renderer, int maskId, const ZqMask *record, bool forward)
{
    const QSharedPointer<ZqVolume> volume = m_volume.toStrongRef();
    if (!volume)
        return false;
    int code = ZQ_OK;
    if (maskId < 0) {
        editOwnMask(code, [&](std::uint32_t *own) {
            return forward ? zqReapplyBitmapMask(own, volume.data(), record)
                           : zqApplyBitmapMask(own, volume.data(), record);
        });
    } else {
        // Forward replays the record and backward applies it to reverse it; a success resyncs
        // through editApplied.
        code = forward ? zqReapplyLayerMask(renderer, volume.data(), maskId, record)
                       : zqApplyLayerMask(renderer, volume.data(), maskId, record);
    }
    if (code != ZQ_OK)
        return false;
    editApplied(renderer, maskId);
    return true;
}

bool VolumeMaskEditor::undoAll(ZqRenderer *renderer, int maskId)
{
    if (m_position <= 0)
        return false;
    const QSharedPointer<ZqVolume> volume = m_volume.toStrongRef();
    if (!volume)
        return false;
    // Clears the renderer's mask in one call instead of undoing each entry; the queue stays, so
    // redo can replay it from the start.
    if (zqSetLayerMask(renderer, zqFindVolumeLayer(renderer, volume.data()), maskId, nullptr) != ZQ_OK)
        return false;
    m_position = 0;
    // For a layer mask the own copy is cleared too; for the own mask, only the synced position is
    // reset to nothing applied.
    if (maskId > 0)
        setMask(QSharedPointer<ZqMask>());
    else
        m_syncedPosition = -1;
    return true;
}

bool VolumeMaskEditor::serializeMask(QDataStream &stream) const
{
    const ZqResult code = zqWriteMask(streamWriteCallback, &stream, m_mask.data());
    if (code != ZQ_OK) {
        logSerializeFailure("mask", code);
        return false;
    }
    return true;
}

bool VolumeMaskEditor::serializeQueue(QDataStream &stream) const
{
    // Writes each record in queue order and stops at the first failure; positions and stamps are
    // not written.
    for (const MaskEditEntry &entry : m_queue) {
        const ZqResult code = zqWriteMask(streamWriteCallback, &stream, entry.record.data());
        if (code != ZQ_OK) {
            logSerializeFailure("edit/undo queue", code);
            return false;
        }
    }
    return true;
}

} // namespace Tessal
