#pragma once

#include "Imaging/2D/Window.h"
#include "Imaging/3D/MaskEditEntry.h"
#include "Imaging/3D/VolumeMetaData.h"
#include "Imaging/3D/VoxelBitmap.h"
#include "VolumeEngine/ZqEngine.h"

#include <QDataStream>
#include <QPointF>
#include <QSharedPointer>
#include <QVector>
#include <QWeakPointer>

namespace Tessal {

class RenderTable;
class VolumeModel;

// Edits the voxel masks of one volume and keeps every edit's record, so that
// edits can be undone and redone. The target of an edit is a layer mask of
// each renderer given (mask id 0 or above), or for a negative id a mask the
// editor keeps itself. Edits return true when an entry was queued and write
// the last engine result into code (0 when the engine was not asked).
class VolumeMaskEditor
{
public:
    // Gives each new entry its stamp; without one stamps are -1.
    using StampSource = qint64 (*)();

    VolumeMaskEditor();
    VolumeMaskEditor(const VolumeMetaData &metaData, const QSharedPointer<ZqVolume> &volume,
                     StampSource stampSource = nullptr);
    explicit VolumeMaskEditor(const VolumeModel *model, StampSource stampSource = nullptr);
    // Copies share no mask data with the source.
    VolumeMaskEditor(const VolumeMaskEditor &other);
    VolumeMaskEditor &operator=(const VolumeMaskEditor &other);
    VolumeMaskEditor(VolumeMaskEditor &&other) noexcept;
    VolumeMaskEditor &operator=(VolumeMaskEditor &&other) noexcept;
    ~VolumeMaskEditor();

    // Another volume of the same size: the own mask and the queue stay.
    void rebind(const VolumeMetaData &metaData, const QSharedPointer<ZqVolume> &volume);
    void rebind(const VolumeModel *model);
    void setMask(const QSharedPointer<ZqMask> &mask);
    // Installs a state read back from streams; returns position - 1.
    int restoreState(const QSharedPointer<ZqMask> &mask, const QVector<MaskEditEntry> &queue, int position);

    bool canUndo() const { return m_position > 0; }
    bool canRedo() const { return m_position < m_queue.size(); }
    int position() const { return m_position; }
    bool isQueueEmpty() const { return m_queue.isEmpty(); }
    bool isMaskInSync() const { return m_position == m_syncedPosition + 1; }
    MaskEditEntry nextEntry() const;
    MaskEditEntry lastEntry() const;

    // The own mask compacted (null when nothing is cut); a copy sharing the
    // record.
    QSharedPointer<ZqMask> currentMask();
    // The own mask expanded; writing through the copy changes the editor's
    // bits.
    VoxelBitmap currentBitmap();
    VoxelBitmap maskAsBitmap();
    VoxelBitmap maskBoxBitmap() const;
    // The visible voxels of the target's bounds (pitch = its width).
    bool readVisibleVoxels(ZqRenderer *renderer, int maskId, const float *valueTable, float threshold,
                           VoxelBitmap &target);
    // Opacities of every stored code (free them); null without a volume.
    void *lookupTable(const RenderTable &table, const Window &window) const;

    // Whole-volume bitmaps in the engine's mask layout.
    bool cutBitmap(const QVector<ZqRenderer *> &renderers, const std::uint32_t *words, int &code, bool alwaysQueue,
                   const QVector<int> &maskIds);
    bool cutBitmap(ZqRenderer *renderer, const std::uint32_t *words, int &code, bool alwaysQueue, int maskId);
    bool cutBitmapInverse(const QVector<ZqRenderer *> &renderers, const std::uint32_t *words, int &code,
                          bool alwaysQueue, const QVector<int> &maskIds);
    bool cutBitmapInverse(ZqRenderer *renderer, const std::uint32_t *words, int &code, bool alwaysQueue, int maskId);
    bool restoreBitmap(const QVector<ZqRenderer *> &renderers, const std::uint32_t *words, int &code,
                       bool alwaysQueue, const QVector<int> &maskIds);
    bool restoreBitmap(ZqRenderer *renderer, const std::uint32_t *words, int &code, bool alwaysQueue, int maskId);

    // Box bitmaps: rows of the box width over the bitmap's bounds or the box.
    bool cutBitmap(const QVector<ZqRenderer *> &renderers, const VoxelBitmap &bitmap, int &code, bool alwaysQueue,
                   const QVector<int> &maskIds);
    bool cutBitmap(ZqRenderer *renderer, const std::uint32_t *words, const VoxelBox &box, int &code, bool alwaysQueue,
                   int maskId);
    bool restoreBitmap(const QVector<ZqRenderer *> &renderers, const VoxelBitmap &bitmap, int &code,
                       bool alwaysQueue, const QVector<int> &maskIds);
    bool restoreBitmap(ZqRenderer *renderer, const std::uint32_t *words, const VoxelBox &box, int &code,
                       bool alwaysQueue, int maskId);

    // Cuts the voxels projecting inside the frame contour, or outside it.
    bool cutContour(ZqRenderer *renderer, const QVector<QPointF> &points, int &code, bool alwaysQueue, bool inverse,
                    int maskId);

    bool undo(const QVector<ZqRenderer *> &renderers, const QVector<int> &maskIds);
    bool undo(ZqRenderer *renderer, int maskId);
    bool redo(const QVector<ZqRenderer *> &renderers, const QVector<int> &maskIds);
    bool redo(ZqRenderer *renderer, int maskId);
    // Empties the target mask; the queue keeps its entries for redo.
    bool undoAll(ZqRenderer *renderer, int maskId);

    // Raw mask units on the stream's device; failures are logged.
    bool serializeMask(QDataStream &stream) const;
    bool serializeQueue(QDataStream &stream) const;

private:
    enum class BitmapEdit { Cut, CutInverse, Restore };

    bool editWithBitmap(const QVector<ZqRenderer *> &renderers, const std::uint32_t *words, int &code,
                        bool alwaysQueue, const QVector<int> &maskIds, BitmapEdit edit);
    bool editWithBox(const QVector<ZqRenderer *> &renderers, const std::uint32_t *words, const VoxelBox &box,
                     int &code, bool alwaysQueue, const QVector<int> &maskIds, bool restore);
    // The own mask expanded and edited; a successful edit drops the compact
    // form.
    template <typename OwnEdit>
    void editOwnMask(int &code, OwnEdit edit);
    // The edit on every renderer, the record from the first; false after a
    // failure without alwaysQueue, the renderers before it reverted.
    template <typename LayerEdit>
    bool editLayers(const QVector<ZqRenderer *> &renderers, const QVector<int> &maskIds, const ZqVolume *volume,
                    bool alwaysQueue, ZqMask *&record, int &code, LayerEdit edit);
    // Queues a successful edit (any edit with alwaysQueue); otherwise frees
    // the record and returns false.
    bool queueEdit(ZqMask *record, int code, bool alwaysQueue, ZqRenderer *renderer, int maskId, bool followTarget);
    // Queues the record (or an empty entry) after dropping the redo tail.
    void pushEdit(ZqMask *record);
    // After an edit that produced a record: the own mask follows a layer
    // mask (positive id) or is marked current (negative id).
    void editApplied(ZqRenderer *renderer, int maskId);
    bool step(const QVector<ZqRenderer *> &renderers, const QVector<int> &maskIds, bool forward);
    bool applyRecord(ZqRenderer *renderer, int maskId, const ZqMask *record, bool forward);

    VolumeMetaData m_metaData;
    QWeakPointer<ZqVolume> m_volume;
    QSharedPointer<ZqMask> m_mask;
    VoxelBitmap m_bitmap;
    QVector<MaskEditEntry> m_queue;
    int m_position = 0;
    int m_syncedPosition = -1;
    StampSource m_stampSource = nullptr;
};

} // namespace Tessal
