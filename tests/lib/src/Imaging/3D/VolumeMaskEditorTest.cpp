/*
 * Tests VolumeMaskEditor, which cuts and restores voxels in a mask and keeps an undo/redo queue of
 * its edits. Each case builds an Editing fixture: a constant 40x6x5 volume, a renderer with that
 * volume as its only layer, and an editor over the model. Bitmaps use the engine's whole-volume
 * layout of two 32-bit words per row. Helpers build column bitmaps, OR them, and read back layer
 * masks, compact masks or editor bitmaps in that layout for comparison. Mask id 0 edits layer 0, a
 * positive id a layer mask copied into the editor, and -1 only the editor's own mask.
 */
#include "Imaging/3D/VolumeMaskEditor.h"

#include "Imaging/3D/MaskEditStream.h"
#include "Imaging/RenderTable/RenderTable.h"
#include "Log/Log.h"

#include "EngineVolumeModel.h"
#include "RecordingLog.h"

#include <QBuffer>
#include <QByteArray>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Tessal;

namespace {

using RendererPtr = std::unique_ptr<ZqRenderer, void (*)(ZqRenderer *)>;
using Words = std::vector<std::uint32_t>;

// 40 voxels need two words per row, with 8 bits of the second unused; wordCount is 2*6*5 = 60.
constexpr int nx = 40, ny = 6, nz = 5;
constexpr size_t wordCount = size_t(2) * ny * nz;

RendererPtr bound(ZqVolume *volume)
{
    // The renderer gets exactly one layer, index 0, bound to the given volume.
    RendererPtr renderer(zqCreateRenderer(nullptr), zqDestroyRenderer);
    EXPECT_EQ(zqSetRendererLayerCount(renderer.get(), 1), ZQ_OK);
    EXPECT_EQ(zqSetRendererLayer(renderer.get(), 0, volume, nullptr), ZQ_OK);
    return renderer;
}

// Whole-volume bits of the voxels with x0 <= x <= x1.
Words columns(int x0, int x1)
{
    Words words(wordCount, 0);
    for (size_t row = 0; row < size_t(ny) * nz; ++row)
        for (int x = x0; x <= x1; ++x)
            words[row * 2 + size_t(x / 32)] |= 1u << (x % 32);
    return words;
}

Words orOf(const Words &a, const Words &b)
{
    Words r(a);
    for (size_t i = 0; i < r.size(); ++i)
        r[i] |= b[i];
    return r;
}

Words layerBits(ZqRenderer *renderer, int id)
{
    Words words(wordCount, 0);
    EXPECT_EQ(zqGetLayerMaskBits(renderer, 0, id, words.data()), ZQ_OK);
    return words;
}

Words maskBits(const ZqVolume *volume, const QSharedPointer<ZqMask> &mask)
{
    Words words(wordCount, 0);
    // A null mask reads as all-zero words, so no mask and an empty mask compare equal.
    if (mask)
        EXPECT_EQ(zqMaskToBitmap(volume, words.data(), mask.data()), ZQ_OK);
    return words;
}

Words bitmapWords(const VoxelBitmap &bitmap)
{
    // Likewise a bitmap without words reads as all zeros.
    return bitmap.hasWords() ? Words(bitmap.words, bitmap.words + bitmap.wordCount) : Words(wordCount, 0);
}

struct Editing
{
    EngineVolumeModel model{nx, ny, nz, std::vector<std::int16_t>(size_t(nx) * ny * nz, 100)};
    // Members initialize in declaration order, so the model's volume exists before the renderer
    // binds it and before the editor is given the model.
    RendererPtr renderer = bound(model.volume());
    VolumeMaskEditor editor{&model};
    // Receives the engine status of the last edit; it stays -1 until an edit sets it.
    int code = -1;

    bool cut(const Words &words, int id = 0) { return editor.cutBitmap(renderer.get(), words.data(), code, false, id); }
};

} // namespace

TEST(VolumeMaskEditor, QueueKeepsAppliedEntriesAndDropsTheRedoTail)
{
    Editing e;
    const Words a = columns(0, 3), b = columns(10, 12), c = columns(30, 35);
    ASSERT_TRUE(e.cut(a));
    EXPECT_EQ(e.code, ZQ_OK);
    ASSERT_TRUE(e.cut(b));
    // Undoing b leaves a and turns b into the redo tail.
    ASSERT_TRUE(e.editor.undo(e.renderer.get(), 0));
    EXPECT_EQ(layerBits(e.renderer.get(), 0), a);
    EXPECT_TRUE(e.editor.canRedo());
    // Cutting c drops b, so position 2 counts a and c.
    ASSERT_TRUE(e.cut(c));
    EXPECT_EQ(e.editor.position(), 2);
    EXPECT_FALSE(e.editor.canRedo());
    EXPECT_EQ(layerBits(e.renderer.get(), 0), orOf(a, c));
    // Mask id 0 leaves the own mask alone.
    EXPECT_FALSE(e.editor.currentMask());

    // Cutting what is already cut changes nothing and queues nothing.
    EXPECT_FALSE(e.cut(columns(31, 33)));
    // The call returns false yet the status is ZQ_OK, since nothing changing is not an error.
    EXPECT_EQ(e.code, ZQ_OK);
    EXPECT_EQ(e.editor.position(), 2);

    // Undo twice, then nothing more; redo to the end, then nothing more.
    ASSERT_TRUE(e.editor.undo(e.renderer.get(), 0));
    ASSERT_TRUE(e.editor.undo(e.renderer.get(), 0));
    EXPECT_EQ(layerBits(e.renderer.get(), 0), Words(wordCount, 0));
    // At position 0, undo returns false and leaves everything as it is.
    EXPECT_FALSE(e.editor.undo(e.renderer.get(), 0));
    EXPECT_EQ(e.editor.position(), 0);
    ASSERT_TRUE(e.editor.redo(e.renderer.get(), 0));
    ASSERT_TRUE(e.editor.redo(e.renderer.get(), 0));
    EXPECT_FALSE(e.editor.redo(e.renderer.get(), 0));
    EXPECT_EQ(e.editor.position(), 2);
    EXPECT_EQ(layerBits(e.renderer.get(), 0), orOf(a, c));

    // Undo all empties the mask and keeps the entries; redo walks them again.
    ASSERT_TRUE(e.editor.undoAll(e.renderer.get(), 0));
    EXPECT_FALSE(e.editor.canUndo());
    EXPECT_TRUE(e.editor.canRedo());
    EXPECT_FALSE(e.editor.isQueueEmpty());
    EXPECT_EQ(layerBits(e.renderer.get(), 0), Words(wordCount, 0));
    // With nothing left to undo, undoAll returns false.
    EXPECT_FALSE(e.editor.undoAll(e.renderer.get(), 0));
    ASSERT_TRUE(e.editor.redo(e.renderer.get(), 0));
    // The first redo after undoAll reapplies only a.
    EXPECT_EQ(layerBits(e.renderer.get(), 0), a);
}

TEST(VolumeMaskEditor, OwnMaskAndLayerMaskCopies)
{
    Editing e;
    int32_t id = 0;
    // The extra mask on layer 0 gets a positive id, distinct from 0.
    ASSERT_EQ(zqAllocLayerMasks(e.renderer.get(), 0, 1, &id), ZQ_OK);
    ASSERT_GT(id, 0);
    const Words a = columns(5, 9);
    ASSERT_TRUE(e.cut(a, id));
    // With a positive id the editor's current mask becomes a copy of that layer mask, while layer
    // 0's id-0 bits stay clear.
    EXPECT_EQ(maskBits(e.model.volume(), e.editor.currentMask()), a) << "a copy of layer mask " << id;
    EXPECT_EQ(layerBits(e.renderer.get(), 0), Words(wordCount, 0));
    ASSERT_TRUE(e.editor.undo(e.renderer.get(), id));
    // Undoing the only edit leaves no current mask.
    EXPECT_FALSE(e.editor.currentMask());

    // A negative id edits the editor's own mask and no layer.
    VolumeMaskEditor own(&e.model);
    const Words b = columns(20, 39);
    ASSERT_TRUE(own.cutBitmap(e.renderer.get(), b.data(), e.code, false, -1));
    EXPECT_TRUE(own.isMaskInSync());
    // The bitmap, the compact mask and maskAsBitmap must all agree with b.
    EXPECT_EQ(bitmapWords(own.currentBitmap()), b);
    const QSharedPointer<ZqMask> compact = own.currentMask();
    EXPECT_EQ(maskBits(e.model.volume(), compact), b);
    EXPECT_EQ(bitmapWords(own.maskAsBitmap()), b);
    EXPECT_EQ(layerBits(e.renderer.get(), 0), Words(wordCount, 0));

    // A copy shares nothing: undoing it leaves the source's own mask.
    VolumeMaskEditor copy(own);
    ASSERT_TRUE(copy.undo(e.renderer.get(), -1));
    EXPECT_EQ(maskBits(e.model.volume(), copy.currentMask()), Words(wordCount, 0));
    EXPECT_EQ(maskBits(e.model.volume(), own.currentMask()), b);
    // The source keeps position 1.
    EXPECT_EQ(own.position(), 1);
}

TEST(VolumeMaskEditor, FailingSecondRendererRollsTheFirstBack)
{
    Editing e;
    RendererPtr second = bound(e.model.volume());
    const Words a = columns(0, 7);
    // Mask id 4 does not exist on the second renderer.
    EXPECT_FALSE(e.editor.cutBitmap(QVector<ZqRenderer *>{e.renderer.get(), second.get()}, a.data(), e.code, false,
                                    QVector<int>{0, 4}));
    // The second renderer's status comes back, and the first renderer's change is undone, so
    // neither the queue nor the layer shows the edit.
    EXPECT_EQ(e.code, ZQ_BAD_VALUE);
    EXPECT_TRUE(e.editor.isQueueEmpty());
    EXPECT_EQ(layerBits(e.renderer.get(), 0), Words(wordCount, 0));

    // Mismatched or empty lists are refused before the engine is asked.
    EXPECT_FALSE(e.editor.cutBitmap(QVector<ZqRenderer *>{e.renderer.get()}, a.data(), e.code, false, QVector<int>{}));
    // The call returns false, yet code stays ZQ_OK.
    EXPECT_EQ(e.code, ZQ_OK);
    QVector<QPointF> two{{1, 1}, {5, 5}};
    // A contour of only two points is refused as well.
    EXPECT_FALSE(e.editor.cutContour(e.renderer.get(), two, e.code, false, false, 0));
}

TEST(VolumeMaskEditor, ReleasedVolumeChangesNothingAndKeepsThePosition)
{
    Editing e;
    ASSERT_TRUE(e.cut(columns(0, 3)));
    VolumeMaskEditor own(&e.model);
    ASSERT_TRUE(own.cutBitmap(e.renderer.get(), columns(1, 2).data(), e.code, false, -1));
    const QSharedPointer<ZqMask> compact = own.currentMask();
    ASSERT_TRUE(compact);

    // The renderer's layer lets go first, then the last owner.
    ASSERT_EQ(zqSetRendererLayer(e.renderer.get(), 0, nullptr, nullptr), ZQ_OK);
    e.model.release();

    // Undo and cut both fail without moving the position, the own mask keeps the same object, and
    // lookupTable gives null.
    EXPECT_FALSE(e.editor.undo(e.renderer.get(), 0));
    EXPECT_EQ(e.editor.position(), 1);
    EXPECT_TRUE(e.editor.canUndo());
    EXPECT_FALSE(e.cut(columns(5, 6)));
    EXPECT_EQ(e.editor.position(), 1);
    EXPECT_EQ(own.currentMask(), compact);
    EXPECT_EQ(e.editor.lookupTable(RenderTable(), Window(0, 100, 0)), nullptr);
}

TEST(VolumeMaskEditor, StreamsCarryTheMaskAndEveryQueueEntry)
{
    TestSupport::LogRecorder log;
    Editing e;
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        ASSERT_TRUE(e.editor.serializeMask(out));
    }
    // An editor with no mask writes 12 zero bytes, which deserializeMask reads as no mask.
    EXPECT_EQ(bytes, QByteArray(12, '\0'));
    {
        QDataStream in(bytes);
        EXPECT_FALSE(deserializeMask(in));
    }

    // Three entries, the middle one without record, the last one undone.
    const Words a = columns(0, 3), c = columns(8, 9);
    ASSERT_TRUE(e.cut(a));
    int code = 0;
    // Passing no bitmap with the fourth argument true still succeeds and queues an entry.
    ASSERT_TRUE(e.editor.cutBitmap(e.renderer.get(), nullptr, code, true, 0));
    ASSERT_TRUE(e.cut(c));
    ASSERT_TRUE(e.editor.undo(e.renderer.get(), 0));
    QByteArray queueBytes;
    {
        QDataStream out(&queueBytes, QIODevice::WriteOnly);
        // The undone entry c is still written with the others.
        ASSERT_TRUE(e.editor.serializeQueue(out));
    }
    QVector<MaskEditEntry> read;
    {
        QDataStream in(queueBytes);
        read = deserializeEditQueue(in);
    }
    ASSERT_EQ(read.size(), 3);
    EXPECT_EQ(maskBits(e.model.volume(), read[0].record), a);
    EXPECT_FALSE(read[1].record);
    EXPECT_EQ(maskBits(e.model.volume(), read[2].record), c);
    for (const MaskEditEntry &entry : read)
        EXPECT_EQ(entry.stamp, -1);
    EXPECT_TRUE(log.messages(Log::Error).isEmpty());

    // A state restored at position 2 redoes the third entry.
    VolumeMaskEditor restored(&e.model);
    // The results fit the clamped position minus one: 2 gives 1, -4 clamps to 0 and gives -1, and
    // 9 clamps to 3 and gives 2.
    EXPECT_EQ(restored.restoreState(QSharedPointer<ZqMask>(), read, 2), 1);
    ASSERT_TRUE(restored.redo(e.renderer.get(), 0));
    // The shared renderer still holds a from the first editor, so redoing c gives a OR c.
    EXPECT_EQ(layerBits(e.renderer.get(), 0), orOf(a, c));
    EXPECT_EQ(restored.restoreState(QSharedPointer<ZqMask>(), read, -4), -1) << "a negative position is 0";
    EXPECT_FALSE(restored.canUndo());
    EXPECT_EQ(restored.restoreState(QSharedPointer<ZqMask>(), read, 9), 2);

    // Cut inside the second unit: the first entry and the queue message.
    const int firstUnit = 12 + int(qFromLittleEndian<qint64>(queueBytes.constData() + 4));
    {
        QDataStream in(queueBytes.left(firstUnit + 7));
        read = deserializeEditQueue(in);
    }
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(maskBits(e.model.volume(), read[0].record), a);
    // The complete first entry is kept, and the broken second one logs error code 10.
    EXPECT_TRUE(log.contains(Log::Error, "Failed to deserialize edit/undo queue. Error code (10): I/O error"));
    // An empty array is at its end from the start, and decoding it gives an empty queue.
    EXPECT_TRUE(QDataStream(QByteArray()).atEnd());
    {
        QDataStream in{QByteArray()};
        EXPECT_TRUE(deserializeEditQueue(in).isEmpty());
    }

    // A device that refuses writes gives 10 and the mask message.
    QBuffer closed;
    // The buffer is never opened, so every write to it fails.
    QDataStream refusing(&closed);
    const QSharedPointer<ZqMask> mask = sharedMask(e.model.createFullMask());
    // A full mask is set, so the editor has a mask to write.
    e.editor.setMask(mask);
    EXPECT_FALSE(e.editor.serializeMask(refusing));
    EXPECT_TRUE(log.contains(Log::Error, "Failed to serialize mask. Error code (10): I/O error"));
}

TEST(VolumeMaskEditor, EveryEditFormOnLayerAndOwnMasks)
{
    const Words a = columns(4, 9), b = columns(6, 7);
    Words outsideA(wordCount, 0);
    for (size_t row = 0; row < size_t(ny) * nz; ++row) {
        // The second word of each row is masked with 0xff, keeping only x 32..39, the voxels that
        // exist.
        outsideA[row * 2] = ~a[row * 2];
        outsideA[row * 2 + 1] = ~a[row * 2 + 1] & 0xffu;
    }
    Words aWithoutB(a);
    for (size_t i = 0; i < a.size(); ++i)
        aWithoutB[i] &= ~b[i];
    // The box x 6..7, every row and slice, with rows of its own width.
    const VoxelBox box(6, 0, 0, 7, ny - 1, nz - 1);
    // The box is 2 wide, 6 rows and 5 slices, so 60 bits: (60-1)/32+1 = 2 words, all set.
    std::vector<std::uint32_t> boxBits(size_t((2 * ny * nz - 1) / 32 + 1), 0xffffffffu);

    // Layer 0 and the editor's own mask must end with the same bits after the same edits.
    for (const int id : {0, -1}) {
        Editing e;
        const auto bits = [&] {
            return id < 0 ? bitmapWords(e.editor.maskAsBitmap()) : layerBits(e.renderer.get(), 0);
        };
        // The inverse cut cuts every voxel outside a.
        ASSERT_TRUE(e.editor.cutBitmapInverse(e.renderer.get(), a.data(), e.code, false, id)) << id;
        EXPECT_EQ(bits(), outsideA) << id;
        ASSERT_TRUE(e.editor.undo(e.renderer.get(), id));
        ASSERT_TRUE(e.cut(a, id));
        // Restoring b brings back x 6..7 inside a.
        ASSERT_TRUE(e.editor.restoreBitmap(e.renderer.get(), b.data(), e.code, false, id)) << id;
        EXPECT_EQ(bits(), aWithoutB) << id;
        // Cutting the box puts x 6..7 back into the cut, and restoring it takes them out again.
        ASSERT_TRUE(e.editor.cutBitmap(e.renderer.get(), boxBits.data(), box, e.code, false, id)) << id;
        EXPECT_EQ(bits(), a) << id;
        ASSERT_TRUE(e.editor.restoreBitmap(e.renderer.get(), boxBits.data(), box, e.code, false, id)) << id;
        EXPECT_EQ(bits(), aWithoutB) << id;
        ASSERT_TRUE(e.editor.undo(e.renderer.get(), id));
        EXPECT_EQ(bits(), a) << id;
        // Inverse cut and its undo, then cutting a drops it; restore, box cut and box restore
        // reach 4, and one undo leaves 3.
        EXPECT_EQ(e.editor.position(), 3);
    }

    // The own mask's region box and the visible voxels it leaves.
    Editing e;
    ASSERT_TRUE(e.cut(b, -1));
    e.editor.currentMask();
    const VoxelBitmap boxed = e.editor.maskBoxBitmap();
    ASSERT_TRUE(boxed.hasWords());
    int32_t region[6];
    ASSERT_EQ(zqGetMaskBox(e.editor.currentMask().data(), region), ZQ_OK);
    // The bounds of maskBoxBitmap match the engine's mask box, read as x0..z1 in region[0..5].
    EXPECT_EQ(boxed.bounds().x0, region[0]);
    EXPECT_EQ(boxed.bounds().z1, region[5]);
    for (int x = region[0]; x <= region[3]; ++x)
        EXPECT_EQ(boxed.bit(x, 2, 3), x == 6 || x == 7) << x;
    // 65536 opacities of 1 make every value visible above 0.5, so only the cut x 6..7 are missing
    // from the target box.
    std::vector<float> opaque(65536, 1.0f);
    VoxelBitmap target(VoxelBox(2, 1, 1, 12, 3, 2), false, 2);
    ASSERT_TRUE(e.editor.readVisibleVoxels(e.renderer.get(), -1, opaque.data(), 0.5f, target));
    for (int z = 1; z <= 2; ++z)
        for (int y = 1; y <= 3; ++y)
            for (int x = 2; x <= 12; ++x)
                EXPECT_EQ(target.bit(x, y, z), x != 6 && x != 7) << x;
}
