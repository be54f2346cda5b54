#pragma once

#include "Dicom/DicomReference/ImageReference.h"
#include "Dicom/DicomTagsHierarchy/FrameTagView.h"
#include "Dicom/Model/DicomObject.h"
#include "Imaging/2D/ImageMetaData.h"
#include "Imaging/2D/PixData.h"
#include "Imaging/2D/Window.h"

#include <QBitmap>
#include <QHash>
#include <QSize>
#include <QVector>

#include <cstdint>
#include <mutex>

namespace Tessal {
namespace Dicom {

struct PixelValueRange
{
    int smallest = 1;
    int largest = 0;
};

struct RescaledPixelValueRange
{
    float smallest = 1.0f;
    float largest = 0.0f;
};

// Where an overlay plane lies on its image; rows and columns are 0-based.
struct OverlayRect
{
    int originRow = 0;
    int originColumn = 0;
    QSize size;

    bool isValid() const { return size.isValid(); }
    // Each bitmap row is padded to whole bytes.
    int64_t bitmapByteCount() const { return (int64_t(size.width() - 1) / 8 + 1) * size.height(); }
};

struct OverlayRecord
{
    int originRow = 0;
    int originColumn = 0;
    QSize size;
    // The group offset from 0x6000: 0, 2, ..., 30.
    int plane = 0;
    int firstFrame = 0;
    int frameCount = 0;
};

// A DICOM image instance with its frame list: per-frame metadata, known
// pixel value ranges and overlay planes. Loading a frame's pixels is left
// to the subclass.
class ImageObject : public Object
{
    Q_OBJECT

public:
    ImageObject(const QString &sopInstanceUid, const QString &sopClassUid);
    ~ImageObject() override;

    // The frame getters hold only the frame list's own lock; frame() and
    // frameWindows() also take the object's mutex to read its tags.
    int frameCount() const;
    ImageMetaData frameMetaData(int frame) const;
    PixelValueRange pixelValueRange(int frame) const;
    RescaledPixelValueRange rescaledPixelValueRange(int frame) const;
    FrameTagView frame(int frame) const;
    ImageReference imageReference(int frame) const;
    QVector<int> overlaysOfFrame(int frame) const;
    OverlayRect overlayRect(int frame, int plane) const;
    bool isEnhanced() const;

    bool loadFrames(ObjectContainer *container, int first, int last, MethodController *controller);
    bool loadFrames(int first, int last, MethodController *controller);
    bool loadFrames(const int *frames, int count, MethodController *controller);
    using Object::load;
    bool load(MethodController *controller, const QString &charset);

    void copyTo(const std::shared_ptr<Object> &target) const override;
    bool updateFromTags() override;
    bool loadPayload(ObjectContainer *container, MethodController *controller) override;
    void notifyTagsLoaded() override;

    virtual bool isReady() const;
    virtual QVector<Window> frameWindows(int frame) const;
    virtual PixData pixData(int frame) const = 0;
    virtual QBitmap overlayBitmap(int frame, int plane) const = 0;
    virtual bool loadFrame(ObjectContainer *container, int frame) = 0;

signals:
    void frameLoaded(int frame);
    void pixelValueRangeComputed(int frame);

protected:
    // For subclasses that know their frames without reading the pixel
    // module (stored display data): count frames of default metadata and no
    // known range.
    void presetFrames(int count);
    // Only while the frames are unknown; ranges with largest >= smallest
    // become known (state 2).
    bool presetFrames(const QVector<ImageMetaData> &metaData, const QVector<PixelValueRange> &ranges);
    void setFrameMetaData(int frame, const ImageMetaData &metaData);
    // 0 unknown, 1 from the tags, 2 computed or stored.
    int rangeState(int frame) const;
    void setKnownRange(int frame, const PixelValueRange &range);

private:
    struct FrameList
    {
        int frameCount = 0;
        QVector<ImageMetaData> metaData;
        QVector<PixelValueRange> ranges;
        QVector<int> rangeKnown;
        QVector<OverlayRecord> overlays;
        QHash<int, int> overlayIndex;
        int framesKnown = 0;
    };

    FrameList snapshot() const;

    // Leaf lock over m_frames: nothing else is taken while it is held.
    mutable std::mutex m_framesMutex;
    FrameList m_frames;
};

} // namespace Dicom
} // namespace Tessal
