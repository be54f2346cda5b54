/*
 * Implements a stored image that keeps no pixels in memory. Frame count, metadata and value ranges
 * are preset from stored display data or derived from tags, while per-frame windows and the video
 * codec sit in fields guarded by a separate display mutex. Pixels come only from readFrame, which
 * decodes one frame from a container the caller passes in and records the frame's value range. The
 * per-frame accessors check the frame index and then read tags through a frame view.
 * setFramesDisplayData and updateFromTags hold the object mutex while they take the display mutex.
 */
#include "StorageModel/DicomImageObject.h"

#include "Dicom/BackendImplementation.h"
#include "Dicom/DicomTagsHierarchy/FrameTagView.h"
#include "Dicom/Image/DicomImageReader.h"
#include "Dicom/Model/ModelLock.h"
#include "Dicom/ObjectContainer.h"
#include "Dicom/DicomTagReader.h"
#include "Imaging/2D/Render/RenderOperations.h"
#include "Json/MetadataCodecs.h"

#include <limits>

namespace Nimbra::Storage {

namespace {

using Tessal::Dicom::DicomImageReader;
using Tessal::Dicom::FrameTagView;

// Transfer syntax tag of the meta header, looked up in that scope by updateFromTags to pick the
// video codec.
const Tessal::Dicom::TagKey transferSyntaxKey(0x0002, 0x0010);

} // namespace

DicomImageObject::DicomImageObject(const QString &sopInstanceUid, const QString &sopClassUid, const ObjectState &state)
    : Tessal::Dicom::ImageObject(sopInstanceUid, sopClassUid)
    , DicomObjectExtension(state)
{
}

DicomImageObject::~DicomImageObject() = default;

// A count of 0 or less leaves the frames unknown, so setFramesDisplayData can still preset them
// later.
std::shared_ptr<DicomImageObject> DicomImageObject::create(const QString &sopInstanceUid, const QString &sopClassUid,
                                                           int frameCount, const ObjectState &state)
{
    auto object = std::make_shared<DicomImageObject>(sopInstanceUid, sopClassUid, state);
    if (frameCount > 0)
        object->initFrames(frameCount);
    return object;
}

// Unlike create, frames are always initialised here, with a negative count clamped to 0. The
// file's container stays on the object for later reads.
std::shared_ptr<DicomImageObject> DicomImageObject::createStored(const QString &sopInstanceUid,
                                                                 const QString &sopClassUid, const ObjectState &state,
                                                                 const QString &instanceNumber, int frameCount,
                                                                 const QString &filePath)
{
    auto object = std::make_shared<DicomImageObject>(sopInstanceUid, sopClassUid, state);
    object->setInstanceNumber(instanceNumber);
    object->setContainer(Tessal::Dicom::openObjectFile(filePath));
    object->initFrames(qMax(frameCount, 0));
    return object;
}

// Windows and codec are copied into locals under the source lock and written under the target
// lock, so the two display mutexes are never held together. The self check keeps one mutex from
// being locked twice. A target of another class gets only the base data and the object state.
void DicomImageObject::copyTo(const std::shared_ptr<Tessal::Dicom::Object> &target) const
{
    Tessal::Dicom::ImageObject::copyTo(target);
    copyObjectState(*this, target);
    auto *image = dynamic_cast<DicomImageObject *>(target.get());
    if (!image || image == this)
        return;
    QVector<QVector<Tessal::Window>> windows;
    VideoCodec codec;
    {
        std::lock_guard<std::mutex> lock(m_displayMutex);
        windows = m_windows;
        codec = m_videoCodec;
    }
    std::lock_guard<std::mutex> lock(image->m_displayMutex);
    image->m_windows = windows;
    image->m_videoCodec = codec;
}

// The new object has no frames or windows; copyTo fills them in.
std::unique_ptr<Tessal::Dicom::Object> DicomImageObject::createInstance() const
{
    return std::make_unique<DicomImageObject>(uid(), sopClassUid(), state());
}

// Runs under the object mutex, as every tag update does.
bool DicomImageObject::updateFromTags()
{
    // The codec comes from the SOP class together with the transfer syntax.
    const VideoCodec codec = videoCodecOf(sopClassUid(), tagsLocked().find(transferSyntaxKey, Tessal::Dicom::MetaHeader)
                                                             .value.toString());
    {
        std::lock_guard<std::mutex> lock(m_displayMutex);
        // Other classes keep what they had.
        if (codec != VideoCodec::None || m_videoCodec == VideoCodec::None)
            m_videoCodec = codec;
    }
    // Videos take only the generic object update and skip the image-specific one.
    if (videoCodec() == VideoCodec::None)
        return Tessal::Dicom::ImageObject::updateFromTags();
    return Tessal::Dicom::Object::updateFromTags();
}

bool DicomImageObject::isReady() const
{
    return frameCount() > 0;
}

// Any in-range stored entry wins, even an empty one, so frames preset by initFrames report no
// windows instead of the base's.
QVector<Tessal::Window> DicomImageObject::frameWindows(int frame) const
{
    {
        std::lock_guard<std::mutex> lock(m_displayMutex);
        if (frame >= 0 && frame < m_windows.size())
            return m_windows.at(frame);
    }
    return Tessal::Dicom::ImageObject::frameWindows(frame);
}

// No pixels are held in memory, so this and the next two overrides yield nothing.
Tessal::PixData DicomImageObject::pixData(int) const
{
    return Tessal::PixData();
}

QBitmap DicomImageObject::overlayBitmap(int, int) const
{
    return QBitmap();
}

bool DicomImageObject::loadFrame(Tessal::Dicom::ObjectContainer *, int)
{
    return false;
}

// New entries are empty window lists, one per frame.
void DicomImageObject::initFrames(int count)
{
    presetFrames(count);
    std::lock_guard<std::mutex> lock(m_displayMutex);
    m_windows.resize(count);
}

// Out-of-range frames are ignored. A range whose maximum lies below its minimum, such as 0 and -1,
// counts as unknown and sets no known range.
void DicomImageObject::setFrameDisplayData(int frame, const ImageDisplayMetaData &data)
{
    if (frame < 0 || frame >= frameCount())
        return;
    setFrameMetaData(frame, data.imageMetaData);
    {
        std::lock_guard<std::mutex> lock(m_displayMutex);
        if (frame < m_windows.size())
            m_windows[frame] = data.windows;
    }
    if (data.valueRangeMaximum >= data.valueRangeMinimum)
        setKnownRange(frame, {data.valueRangeMinimum, data.valueRangeMaximum});
}

// Builds three parallel lists, one entry per frame. If presetFrames refuses, the windows are left
// as they were and false is returned.
bool DicomImageObject::setFramesDisplayData(const QVector<ImageDisplayMetaData> &frames)
{
    auto locker = Tessal::Dicom::lockIfAny(mutex());
    QVector<Tessal::ImageMetaData> metaData;
    QVector<Tessal::Dicom::PixelValueRange> ranges;
    QVector<QVector<Tessal::Window>> windows;
    for (const ImageDisplayMetaData &frame : frames) {
        metaData.append(frame.imageMetaData);
        ranges.append({frame.valueRangeMinimum, frame.valueRangeMaximum});
        windows.append(frame.windows);
    }
    if (!presetFrames(metaData, ranges))
        return false;
    std::lock_guard<std::mutex> lock(m_displayMutex);
    m_windows = windows;
    return true;
}

bool DicomImageObject::isValidFrame(int frame) const
{
    auto locker = Tessal::Dicom::lockIfAny(mutex());
    return frame >= 0 && frame < frameCount();
}

ImageDisplayMetaData DicomImageObject::displayMetaData(int frameIndex) const
{
    ImageDisplayMetaData data;
    if (frameIndex < 0 || frameIndex >= frameCount())
        return data;
    data.imageUid = DicomImageUid(uid(), frameIndex);
    data.imageMetaData = frameMetaData(frameIndex);
    data.windows = frameWindows(frameIndex);
    const Tessal::Dicom::PixelValueRange range = pixelValueRange(frameIndex);
    data.valueRangeMinimum = range.smallest;
    data.valueRangeMaximum = range.largest;
    const FrameTagView view = frame(frameIndex);
    data.frameTime = Storage::frameTime(view);
    data.recommendedFrameTime = Storage::recommendedFrameTime(view);
    data.usRegions = Storage::ultrasoundRegions(view);
    data.photometric = photometricCode(view);
    data.paletteTable = paletteTable(frameIndex);

    // Picks the window that the VOI tables are built against: the first stored window, or one
    // derived from the value range and rescale when that window is invalid. It falls back to a
    // zero window if the range is unknown.
    Tessal::Window window = data.windows.isEmpty() ? Tessal::Window(0, 0, 0) : data.windows.first();
    if (!window.isValid()) {
        window = range.largest >= range.smallest
                     ? Tessal::Window::fromValueRange({range.smallest, range.largest}, data.imageMetaData.rescale())
                     : Tessal::Window(0, 0, 0);
    }
    data.voiTables = voiTables(frameIndex, window);
    return data;
}

// Out-of-range frames give -1 here and in recommendedFrameTime, and 0 from photometric.
float DicomImageObject::frameTime(int frameIndex) const
{
    return frameIndex >= 0 && frameIndex < frameCount() ? Storage::frameTime(frame(frameIndex)) : -1.0f;
}

float DicomImageObject::recommendedFrameTime(int frameIndex) const
{
    return frameIndex >= 0 && frameIndex < frameCount() ? Storage::recommendedFrameTime(frame(frameIndex)) : -1.0f;
}

int DicomImageObject::photometric(int frameIndex) const
{
    return frameIndex >= 0 && frameIndex < frameCount() ? photometricCode(frame(frameIndex)) : 0;
}

QList<UsRegion> DicomImageObject::ultrasoundRegions(int frameIndex) const
{
    return frameIndex >= 0 && frameIndex < frameCount() ? Storage::ultrasoundRegions(frame(frameIndex))
                                                       : QList<UsRegion>();
}

// The palette tag lets renderThumbnail tell palette tables from grey ones.
Tessal::RenderTable DicomImageObject::paletteTable(int frameIndex) const
{
    if (frameIndex < 0 || frameIndex >= frameCount())
        return Tessal::RenderTable();
    const FrameTagView view = frame(frameIndex);
    if (!DicomImageReader::isPaletteColor(view))
        return Tessal::RenderTable();
    Tessal::RenderTable table = DicomImageReader::paletteColorTable(view, QString());
    table.addTag(QLatin1String(Tessal::paletteColorTableTag));
    return table;
}

// Null tables are skipped, so fewer tables than voiLutCount may come back.
QVector<Tessal::RenderTable> DicomImageObject::voiTables(int frameIndex, const Tessal::Window &window) const
{
    QVector<Tessal::RenderTable> tables;
    if (frameIndex < 0 || frameIndex >= frameCount())
        return tables;
    const FrameTagView view = frame(frameIndex);
    const int count = DicomImageReader::voiLutCount(view);
    for (int i = 0; i < count; ++i) {
        const Tessal::RenderTable table = DicomImageReader::voiLutTable(view, i, window, QString());
        if (!table.isNull())
            tables.append(table);
    }
    return tables;
}

Tessal::PixData DicomImageObject::readFrame(Tessal::Dicom::ObjectContainer *container, int frame)
{
    // Each guard returns an empty result, and the container is never closed here.
    if (frame < 0 || frame >= frameCount() || !container || !container->open(0))
        return Tessal::PixData();
    const Tessal::ImageMetaData metaData = frameMetaData(frame);
    if (!metaData.isValid())
        return Tessal::PixData();
    const std::shared_ptr<Tessal::Dicom::DicomTagReader> tags = container->tagReader(QStringLiteral("default"));
    const std::shared_ptr<DicomImageReader> reader = container->imageReader();
    if (!tags || !reader)
        return Tessal::PixData();
    const Tessal::Dicom::ImagePixelFormat format = DicomImageReader::readPixelFormat(*tags);
    if (format.numberOfFrames <= 0 || format.rows <= 0 || format.columns <= 0 || format.samplesPerPixel <= 0
        || format.bitsAllocated <= 0 || format.pixelRepresentation < 0)
        return Tessal::PixData();
    // The reader writes the file's frame rounded up to even bytes, which is
    // more than the metadata's count for odd-sized frames and 1-bit ones
    // (count 0); a frame larger than the metadata describes is refused.
    const qint64 byteCount = metaData.byteCount();
    const qint64 frameBytes = format.frameByteSize();
    if (frameBytes <= 0 || (byteCount > 0 && frameBytes > byteCount))
        return Tessal::PixData();
    // The buffer is the larger of the metadata count and the frame rounded up to even bytes. For a
    // 7-byte frame with a count of 7, 8 bytes are read and the buffer is then cut back to 7. With
    // a count of 0 the rounded size is kept.
    const qint64 bufferBytes = qMax(byteCount, (frameBytes + 1) & ~qint64(1));
    // QByteArray sizes are int.
    if (bufferBytes > std::numeric_limits<int>::max())
        return Tessal::PixData();
    QByteArray buffer(int(bufferBytes), Qt::Uninitialized);
    if (!reader->readFrame(frame, format, buffer.data()))
        return Tessal::PixData();
    if (byteCount > 0)
        buffer.resize(int(byteCount));
    const Tessal::PixData pixels = Tessal::PixData::fromByteArray(metaData, buffer);

    // While rangeState is below 2, the range found in these pixels is stored under the object
    // mutex, and the signal is sent after that lock is released.
    if (rangeState(frame) < 2) {
        const Tessal::StoredValueRange range = pixels.valueRange();
        {
            auto locker = Tessal::Dicom::lockIfAny(mutex());
            setKnownRange(frame, {range.first, range.second});
        }
        emit pixelValueRangeComputed(frame);
    }
    return pixels;
}

// The grey renderer is used only for single-channel pixels with a non-null table that is not
// tagged as a palette; everything else takes the full render. Scaling keeps the aspect ratio, so
// one side may come out smaller than the requested size.
QImage DicomImageObject::renderThumbnail(const QSize &size, const Tessal::PixData &pixels,
                                         const Tessal::Window &window, const Tessal::RenderTable &table)
{
    if (!pixels.hasData())
        return QImage();
    const bool grey = !table.hasTag(QLatin1String(Tessal::paletteColorTableTag)) && !table.isNull()
                      && pixels.channelCount() == 1;
    const QImage image = grey ? Tessal::Imaging::renderToGrayImage(pixels, table, window, 2)
                              : Tessal::Imaging::renderToImage(pixels, table, window, 2);
    return image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

VideoCodec DicomImageObject::videoCodec() const
{
    std::lock_guard<std::mutex> lock(m_displayMutex);
    return m_videoCodec;
}

// The frame is not checked here. When metaDataOnly is false, displayMetaData returns default data
// for frames out of range.
QJsonObject DicomImageObject::imageJson(int frame, bool metaDataOnly) const
{
    const DicomImageUid imageUid(uid(), frame);
    if (metaDataOnly)
        return imageDataJson(imageUid, frameMetaData(frame));
    return QJsonObject{{QStringLiteral("uid"), imageUid.toJson()},
                       {QStringLiteral("info"), displayMetaData(frame).toJson(false, true)}};
}

QJsonObject imageDataJson(const DicomImageUid &uid, const Tessal::ImageMetaData &metaData)
{
    return QJsonObject{{QStringLiteral("uid"), uid.toJson()}, {QStringLiteral("data"), imageMetadataToJson(metaData)}};
}

} // namespace Nimbra::Storage
