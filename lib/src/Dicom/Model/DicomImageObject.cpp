/*
 * Keeps the frame list of an image object: per-frame metadata, pixel value ranges with a state
 * telling how each was learnt, and overlay plane records, with the getters taking m_framesMutex.
 * updateFromTags rebuilds the list from a snapshot and swaps it in under the lock, so readers see
 * either the old list or the new one. Range states rank 0 unknown, 1 claimed by tags, 2 computed
 * or stored, and neither a tag re-read nor a copy lowers a frame's state. Frame loading calls the
 * subclass's loadFrame frame by frame, checking the controller before each one.
 */
#include "Dicom/Model/DicomImageObject.h"

#include "Dicom/Image/DicomImageMetaDataReader.h"
#include "Dicom/Image/DicomImageReader.h"
#include "Dicom/Image/OverlayPlaneInfo.h"
#include "Dicom/ObjectContainer.h"
#include "Dicom/Tables/SopClasses.h"
#include "Threading/MethodController.h"

#include <algorithm>

namespace Tessal {
namespace Dicom {

namespace {

const TagKey smallestPixelValueKey(0x0028, 0x0106);
const TagKey largestPixelValueKey(0x0028, 0x0107);
// Overlays are the even groups 6000-601E; the plane is the group offset.
const int lastOverlayPlane = 0x1E;

bool stopped(const MethodController *controller)
{
    return MethodController::isStopped(controller);
}

// Fails when the tag is absent or its value is not an int; out is still overwritten when the
// conversion fails.
bool intOf(const TagLookupResult &result, int &out)
{
    if (!result.found)
        return false;
    bool ok = false;
    out = result.value.toInt(&ok);
    return ok;
}

// The fallback metadata returned for frames that are out of range or not yet known.
ImageMetaData defaultMetaData()
{
    return ImageMetaData(QSize(), 0, 1.0f, 0.0f);
}

} // namespace

ImageObject::ImageObject(const QString &sopInstanceUid, const QString &sopClassUid)
    : Object(sopInstanceUid, sopClassUid)
{
}

ImageObject::~ImageObject() = default;

ImageObject::FrameList ImageObject::snapshot() const
{
    std::lock_guard<std::mutex> locker(m_framesMutex);
    return m_frames;
}

int ImageObject::frameCount() const
{
    std::lock_guard<std::mutex> locker(m_framesMutex);
    // Until updateFromTags succeeds or a preset runs, the count is 0, so every frame index is
    // rejected.
    return m_frames.framesKnown ? m_frames.frameCount : 0;
}

ImageMetaData ImageObject::frameMetaData(int frame) const
{
    std::lock_guard<std::mutex> locker(m_framesMutex);
    // The vector sizes are checked apart from frameCount, so a frame beyond a shorter vector gets
    // the fallback instead of an out-of-bounds read.
    if (!m_frames.framesKnown || frame < 0 || frame >= m_frames.frameCount || frame >= m_frames.metaData.size())
        return defaultMetaData();
    return m_frames.metaData.at(frame);
}

PixelValueRange ImageObject::pixelValueRange(int frame) const
{
    std::lock_guard<std::mutex> locker(m_framesMutex);
    // Unknown ranges return the default, whose smallest 1 is above largest 0, marking it empty.
    if (!m_frames.framesKnown || frame < 0 || frame >= m_frames.frameCount || frame >= m_frames.ranges.size()
        || !m_frames.rangeKnown.at(frame))
        return PixelValueRange();
    return m_frames.ranges.at(frame);
}

RescaledPixelValueRange ImageObject::rescaledPixelValueRange(int frame) const
{
    std::lock_guard<std::mutex> locker(m_framesMutex);
    if (!m_frames.framesKnown || frame < 0 || frame >= m_frames.frameCount || frame >= m_frames.ranges.size()
        || frame >= m_frames.metaData.size() || !m_frames.rangeKnown.at(frame))
        return RescaledPixelValueRange();
    const PixelValueRange range = m_frames.ranges.at(frame);
    const ImageMetaData &metaData = m_frames.metaData.at(frame);
    const float slope = metaData.rescaleSlope();
    const float intercept = metaData.rescaleIntercept();
    // Both ends go through the frame's slope and intercept: stored 0..4095 with slope 1 and
    // intercept -1024 give -1024..3071.
    return RescaledPixelValueRange{float(range.smallest) * slope + intercept,
                                   float(range.largest) * slope + intercept};
}

FrameTagView ImageObject::frame(int frame) const
{
    // frameCount() releases the frame lock before tags() takes the object's mutex, so the two
    // locks are not held together here.
    if (frame < 0 || frame >= frameCount())
        return FrameTagView();
    return FrameTagView(tags(), frame);
}

ImageReference ImageObject::imageReference(int frame) const
{
    const int count = frameCount();
    if (frame < 0 || frame >= count)
        return ImageReference();
    // A single-frame image is referenced with frame -1, a multi-frame one with its index.
    return ImageReference(instanceReference(), count > 1 ? frame : -1);
}

QVector<int> ImageObject::overlaysOfFrame(int frame) const
{
    std::lock_guard<std::mutex> locker(m_framesMutex);
    QVector<int> planes;
    for (const OverlayRecord &overlay : m_frames.overlays) {
        // An overlay covers firstFrame through firstFrame + frameCount - 1: firstFrame 2 and
        // frameCount 3 list it for frames 2, 3 and 4.
        if (overlay.firstFrame <= frame && frame - overlay.firstFrame < overlay.frameCount)
            planes.append(overlay.plane);
    }
    return planes;
}

OverlayRect ImageObject::overlayRect(int frame, int plane) const
{
    std::lock_guard<std::mutex> locker(m_framesMutex);
    // overlayIndex maps a plane to its position in overlays.
    const auto found = m_frames.overlayIndex.constFind(plane);
    if (found == m_frames.overlayIndex.constEnd())
        return OverlayRect();
    const OverlayRecord &overlay = m_frames.overlays.at(found.value());
    if (frame < overlay.firstFrame || frame - overlay.firstFrame >= overlay.frameCount)
        return OverlayRect();
    return OverlayRect{overlay.originRow, overlay.originColumn, overlay.size};
}

bool ImageObject::isEnhanced() const
{
    return isEnhancedSopClass(sopClassUid());
}

bool ImageObject::loadFrames(ObjectContainer *container, int first, int last, MethodController *controller)
{
    // An empty range counts as success unless the controller has stopped.
    if (first > last)
        return !stopped(controller);
    int failures = 0;
    // A failed frame is counted and the loop goes on; frameLoaded is emitted only for frames that
    // loaded.
    for (int frame = first; frame <= last; ++frame) {
        if (stopped(controller))
            return false;
        if (loadFrame(container, frame))
            emit frameLoaded(frame);
        else
            ++failures;
    }
    return failures == 0 && !stopped(controller);
}

bool ImageObject::loadFrames(int first, int last, MethodController *controller)
{
    const int count = frameCount();
    if (count <= 0)
        return false;
    // Clamps the request to existing frames: -5..10 on a 4-frame image loads 0..3.
    first = std::max(first, 0);
    last = std::min(last, count - 1);
    if (first > last)
        return false;
    // The frames are read through a new container from container(), freed when this call returns.
    const std::unique_ptr<ObjectContainer> clone = container();
    if (!clone)
        return false;
    return loadFrames(clone.get(), first, last, controller);
}

bool ImageObject::loadFrames(const int *frames, int count, MethodController *controller)
{
    const int total = frameCount();
    if (total <= 0 || !frames)
        return false;
    const std::unique_ptr<ObjectContainer> clone = container();
    if (!clone)
        return false;
    // Indexes outside the frame list are skipped; the result is true when at least one frame
    // loaded, even if others failed.
    bool anyLoaded = false;
    for (int i = 0; i < count; ++i) {
        const int frame = frames[i];
        if (frame < 0 || frame >= total)
            continue;
        if (stopped(controller))
            return false;
        if (loadFrames(clone.get(), frame, frame, controller))
            anyLoaded = true;
    }
    return anyLoaded;
}

bool ImageObject::load(MethodController *controller, const QString &charset)
{
    // Tags are read only when the object holds none yet.
    return Object::load(controller, !hasTags(), true, charset);
}

void ImageObject::copyTo(const std::shared_ptr<Object> &target) const
{
    Object::copyTo(target);
    // Frames are copied only into another ImageObject; any other target, or this object itself,
    // gets just the base copy.
    auto *image = qobject_cast<ImageObject *>(target.get());
    if (!image || image == this)
        return;
    // Taking the source snapshot first releases the source's lock before the target's is taken, so
    // two copies running in opposite directions cannot deadlock.
    const FrameList source = snapshot();
    if (!source.framesKnown)
        return;

    std::lock_guard<std::mutex> locker(image->m_framesMutex);
    FrameList &frames = image->m_frames;
    frames.frameCount = source.frameCount;
    frames.metaData = source.metaData;
    // A target with no ranges takes the source's as they are.
    if (frames.ranges.isEmpty()) {
        frames.ranges = source.ranges;
        frames.rangeKnown = source.rangeKnown;
    } else {
        frames.ranges.resize(source.ranges.size());
        frames.rangeKnown.resize(source.rangeKnown.size());
        // Ranges the target already knows stay.
        for (int i = 0; i < source.rangeKnown.size() && i < source.ranges.size(); ++i) {
            // Per frame the higher state wins: a target range computed from pixels (2) is kept
            // against a source's tag claim (1), while a target at 0 takes the source's.
            if (frames.rangeKnown.at(i) < source.rangeKnown.at(i)) {
                frames.ranges[i] = source.ranges.at(i);
                frames.rangeKnown[i] = source.rangeKnown.at(i);
            }
        }
    }
    frames.framesKnown = 1;
    frames.overlays = source.overlays;
    frames.overlayIndex = source.overlayIndex;
}

bool ImageObject::updateFromTags()
{
    if (!Object::updateFromTags())
        return false;
    // Called with the object's mutex held.
    const TagsHierarchy tags = tagsLocked();
    const ImagePixelFormat format = DicomImageMetaDataReader::readPixelFormat(tags);
    // The same test as ImagePixelFormat::isUsable; on failure the existing frame list is left as
    // it was.
    if (format.numberOfFrames <= 0 || format.rows <= 0 || format.columns <= 0 || format.samplesPerPixel <= 0
        || format.bitsAllocated <= 0 || format.pixelRepresentation < 0)
        return false;

    // The new list is built outside the lock and published in one step.
    FrameList frames = snapshot();
    // Starting from the snapshot keeps known ranges and overlay records; resize keeps existing
    // entries and gives new frames range state 0.
    const int count = format.numberOfFrames;
    frames.frameCount = count;
    frames.metaData.resize(count);
    frames.ranges.resize(count);
    frames.rangeKnown.resize(count);

    int smallest = 0;
    int largest = 0;
    // Smallest and Largest Pixel Value must both be present and numeric; the one range is then
    // claimed for every frame.
    const bool rangeGiven
        = intOf(tags.find(smallestPixelValueKey), smallest) && intOf(tags.find(largestPixelValueKey), largest);
    for (int i = 0; i < count; ++i) {
        frames.metaData[i] = DicomImageMetaDataReader::readImageMetaData(format, tags, i);
        // A range computed from the pixels or restored stays: the tags
        // only claim one.
        if (rangeGiven && frames.rangeKnown.at(i) < 2) {
            frames.ranges[i] = PixelValueRange{smallest, largest};
            frames.rangeKnown[i] = 1;
        }
    }

    // Steps through planes 0, 2, ..., 30, the groups 0x6000 to 0x601E.
    for (int plane = 0; plane <= lastOverlayPlane; plane += 2) {
        const OverlayPlaneInfo info = DicomImageReader::readOverlayPlaneInfo(tags, plane);
        if (!info.isValid())
            continue;
        OverlayRecord overlay;
        // Origin and first frame are 1-based in the info and stored 0-based: an origin of 1, 1
        // becomes row 0, column 0.
        overlay.originRow = info.originRow - 1;
        overlay.originColumn = info.originColumn - 1;
        // QSize takes width first, so columns come before rows.
        overlay.size = QSize(info.columns, info.rows);
        overlay.plane = plane;
        overlay.firstFrame = info.imageFrameOrigin - 1;
        overlay.frameCount = info.numberOfFrames;
        // A re-read replaces the plane's record so no plane is listed twice.
        const auto known = frames.overlayIndex.constFind(plane);
        if (known != frames.overlayIndex.constEnd()) {
            frames.overlays[known.value()] = overlay;
        } else {
            frames.overlayIndex.insert(plane, frames.overlays.size());
            frames.overlays.append(overlay);
        }
    }
    frames.framesKnown = 1;

    // The lock is held only for the move, so readers never wait on tag parsing.
    std::lock_guard<std::mutex> locker(m_framesMutex);
    m_frames = std::move(frames);
    return true;
}

bool ImageObject::loadPayload(ObjectContainer *container, MethodController *controller)
{
    // With no frames this asks for 0..-1, which loadFrames treats as empty.
    return loadFrames(container, 0, frameCount() - 1, controller);
}

void ImageObject::notifyTagsLoaded()
{
    Object::notifyTagsLoaded();
    // Announces each frame whose range is known, state 1 or 2; the snapshot lets the signals go
    // out without the frame lock held.
    const FrameList frames = snapshot();
    for (int i = 0; i < frames.rangeKnown.size(); ++i) {
        if (frames.rangeKnown.at(i))
            emit pixelValueRangeComputed(i);
    }
}

void ImageObject::presetFrames(int count)
{
    // Unlike the other overload this runs in any state; existing ranges are kept up to the new
    // count.
    std::lock_guard<std::mutex> locker(m_framesMutex);
    m_frames.frameCount = count;
    m_frames.metaData.resize(count);
    m_frames.ranges.resize(count);
    m_frames.rangeKnown.resize(count);
    m_frames.framesKnown = 1;
}

bool ImageObject::presetFrames(const QVector<ImageMetaData> &metaData, const QVector<PixelValueRange> &ranges)
{
    std::lock_guard<std::mutex> locker(m_framesMutex);
    // Refused once frames are known, so a list built from tags is not overwritten; empty metadata
    // is refused too.
    if (m_frames.framesKnown || metaData.isEmpty())
        return false;
    const int count = metaData.size();
    m_frames.frameCount = count;
    m_frames.metaData = metaData;
    m_frames.ranges = QVector<PixelValueRange>(count);
    m_frames.rangeKnown = QVector<int>(count, 0);
    for (int i = 0; i < count && i < ranges.size(); ++i) {
        // An inverted range such as the default 1..0 stays unknown, as do frames past the end of
        // ranges.
        if (ranges.at(i).largest >= ranges.at(i).smallest) {
            m_frames.ranges[i] = ranges.at(i);
            m_frames.rangeKnown[i] = 2;
        }
    }
    m_frames.framesKnown = 1;
    return true;
}

void ImageObject::setFrameMetaData(int frame, const ImageMetaData &metaData)
{
    std::lock_guard<std::mutex> locker(m_framesMutex);
    // Frames outside the list are ignored.
    if (frame >= 0 && frame < m_frames.metaData.size())
        m_frames.metaData[frame] = metaData;
}

int ImageObject::rangeState(int frame) const
{
    std::lock_guard<std::mutex> locker(m_framesMutex);
    // Frames outside the list report 0, unknown.
    return frame >= 0 && frame < m_frames.rangeKnown.size() ? m_frames.rangeKnown.at(frame) : 0;
}

void ImageObject::setKnownRange(int frame, const PixelValueRange &range)
{
    std::lock_guard<std::mutex> locker(m_framesMutex);
    if (frame < 0 || frame >= m_frames.ranges.size())
        return;
    m_frames.ranges[frame] = range;
    // State 2 keeps a later updateFromTags from replacing this range with the tags' claim.
    m_frames.rangeKnown[frame] = 2;
}

bool ImageObject::isReady() const
{
    // Ready needs only the tags; no pixel frame has to be loaded.
    return hasTags();
}

QVector<Window> ImageObject::frameWindows(int frame) const
{
    // The frame check takes the frame lock; the windows are then read per frame from the tags.
    if (frame < 0 || frame >= frameCount())
        return {};
    return DicomImageReader::readWindows(tags(), frame);
}

} // namespace Dicom
} // namespace Tessal
