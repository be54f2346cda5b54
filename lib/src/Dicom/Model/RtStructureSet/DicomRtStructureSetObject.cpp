/*
 * Models an RT Structure Set instance that keeps two tag sequences, the structure set ROIs and the
 * ROI contours, taken from its tags in updateFromTags. Counts and single ROIs are read from those
 * sequences under the object's mutex. Contour points are read by opening a new container of the
 * object's file and reading through its default dataset, after the lock is released. rois() pairs
 * each contour item with the ROI whose number it references, logging and skipping items that fail.
 */
#include "Dicom/Model/RtStructureSet/DicomRtStructureSetObject.h"

#include "Dicom/DicomLog.h"
#include "Dicom/Model/ModelLock.h"
#include "Dicom/ObjectContainer.h"
#include "Threading/MethodController.h"

#include <QHash>
#include "Dicom/Model/RtStructureSet/DicomRtStructureSetReader.h"

namespace Tessal {
namespace Dicom {

RtStructureSetObject::RtStructureSetObject(const QString &sopInstanceUid, const QString &sopClassUid)
    : Object(sopInstanceUid, sopClassUid)
{
}

RtStructureSetObject::~RtStructureSetObject() = default;

QString RtStructureSetObject::sopClassUid()
{
    // The standard DICOM RT Structure Set Storage SOP class UID.
    return QStringLiteral("1.2.840.10008.5.1.4.1.1.481.3");
}

bool RtStructureSetObject::isRtStructureSet(const QString &sopClassUid)
{
    return sopClassUid == RtStructureSetObject::sopClassUid();
}

QString RtStructureSetObject::modalityCode()
{
    return QStringLiteral("RTSTRUCT");
}

int RtStructureSetObject::roiCount() const
{
    auto locker = lockIfAny(mutex());
    // -1 tells "no tags yet" apart from an empty sequence's 0.
    return hasTagsLocked() ? m_roiSequence.itemCount() : -1;
}

int RtStructureSetObject::roiContoursCount() const
{
    auto locker = lockIfAny(mutex());
    return hasTagsLocked() ? m_roiContourSequence.itemCount() : -1;
}

RtRoi RtStructureSetObject::roi(int index) const
{
    auto locker = lockIfAny(mutex());
    return hasTagsLocked() ? RtStructureSetReader::roi(m_roiSequence, index) : RtRoi();
}

namespace {

// One ROI contour item with its points, read through the dataset.
RtRoiContours assemble(const TagSequence &sequence, int index, const std::shared_ptr<DicomTagReader> &dataset,
                       MethodController *controller)
{
    // Without a dataset the empty result looks like a reading failure, and rois() logs it as one.
    if (!dataset)
        return RtRoiContours();
    // Contour records come from the sequence first; each then gets its points from the dataset by
    // item and contour index.
    RtRoiContours result = RtStructureSetReader::roiContours(sequence, index);
    for (int j = 0; j < result.contours.size(); ++j) {
        // Stopping part-way drops the contours read so far.
        if (MethodController::isStopped(controller))
            return RtRoiContours();
        RtContour &contour = result.contours[j];
        contour.points = RtStructureSetReader::readContourPoints(dataset, index, j);
        // A mismatch only warns, and the points actually read are kept.
        if (contour.pointCount >= 0 && contour.pointCount != contour.points.size())
            logWarning(__FILE__, __LINE__,
                       QStringLiteral("ROI contours sequence item #%1 contour #%2: %3 points read, %4 declared")
                           .arg(index + 1)
                           .arg(j + 1)
                           .arg(contour.points.size())
                           .arg(contour.pointCount));
    }
    return result;
}

} // namespace

RtRoiContours RtStructureSetObject::roiContours(int index, MethodController *controller) const
{
    std::unique_ptr<ObjectContainer> clone;
    TagSequence sequence;
    {
        auto locker = lockIfAny(mutex());
        // Copying the sequence under the lock lets the slow file reading run without holding the
        // mutex.
        sequence = m_roiContourSequence;
    }
    clone = container();
    // A missing or unopenable container yields an empty result.
    if (!clone || !clone->open(0))
        return RtRoiContours();
    return assemble(sequence, index, clone->tagReader(QStringLiteral("default")), controller);
}

QVector<RtStructureSetRoi> RtStructureSetObject::rois(MethodController *controller) const
{
    TagSequence roiSequence;
    TagSequence contourSequence;
    {
        auto locker = lockIfAny(mutex());
        roiSequence = m_roiSequence;
        contourSequence = m_roiContourSequence;
    }
    QVector<RtStructureSetRoi> result;
    const std::unique_ptr<ObjectContainer> clone = container();
    if (!clone || !clone->open(0))
        return result;
    const std::shared_ptr<DicomTagReader> dataset = clone->tagReader(QStringLiteral("default"));
    const int roiCount = roiSequence.itemCount();
    const int contourCount = contourSequence.itemCount();
    // A count mismatch is only logged, because pairing goes by ROI number, not by position.
    if (roiCount != contourCount)
        logError(__FILE__, __LINE__,
                 QStringLiteral("different number of ROI(%1) and  ROI contours(%2)").arg(roiCount).arg(contourCount));
    if (roiCount == 0) {
        logError(__FILE__, __LINE__, QStringLiteral("no ROI found"));
        return result;
    }
    if (contourCount == 0) {
        logError(__FILE__, __LINE__, QStringLiteral("no ROI contours found"));
        return result;
    }
    QHash<int, RtRoi> byNumber;
    for (int k = 0; k < roiCount; ++k) {
        const RtRoi roi = RtStructureSetReader::roi(roiSequence, k);
        // The first ROI with a given number wins; e.g. items numbered 1, 2, 1 keep the first and
        // log item #3 as ignored.
        if (roi.number < 0) {
            logError(__FILE__, __LINE__, QStringLiteral("structure set ROI #%1 reading error").arg(k + 1));
        } else if (byNumber.contains(roi.number)) {
            logError(__FILE__, __LINE__,
                     QStringLiteral("ROI #%1 has duplicate ROI number: %2 - ROI ignored").arg(k + 1).arg(roi.number));
        } else {
            byNumber.insert(roi.number, roi);
        }
    }
    for (int k = 0; k < contourCount; ++k) {
        // Stopping discards every pair found so far.
        if (MethodController::isStopped(controller))
            return QVector<RtStructureSetRoi>();
        const RtRoiContours contours = assemble(contourSequence, k, dataset, controller);
        // Unreadable items and items that reference an unknown ROI number are skipped, so the
        // result can be shorter than either sequence; its order follows the contour sequence.
        if (contours.contours.isEmpty()) {
            logError(__FILE__, __LINE__, QStringLiteral("structure set ROI contours #%1 reading error").arg(k + 1));
            continue;
        }
        const auto found = byNumber.constFind(contours.referencedRoiNumber);
        if (found == byNumber.constEnd()) {
            logError(__FILE__, __LINE__,
                     QStringLiteral("no ROI #%1 for contours #%2").arg(contours.referencedRoiNumber).arg(k + 1));
            continue;
        }
        result.append(RtStructureSetRoi(found.value(), contours));
    }
    return result;
}

bool RtStructureSetObject::loadPayload(ObjectContainer *, MethodController *)
{
    // This type has no separate payload to load; the call always returns false.
    return false;
}

void RtStructureSetObject::copyTo(const std::shared_ptr<Object> &target) const
{
    Object::copyTo(target);
    // Only a structure set can take the sequences.
    auto *structureSet = qobject_cast<RtStructureSetObject *>(target.get());
    // The base copy happens first; the sequences follow only for a structure set target and only
    // while this object has tags.
    if (!structureSet || !hasTagsLocked())
        return;
    structureSet->m_roiSequence = m_roiSequence;
    structureSet->m_roiContourSequence = m_roiContourSequence;
}

std::unique_ptr<Object> RtStructureSetObject::createInstance() const
{
    // Object::sopClassUid() is qualified to reach the instance's stored class UID rather than this
    // class's static one; the sequences come over only through copyTo.
    return std::make_unique<RtStructureSetObject>(uid(), Object::sopClassUid());
}

bool RtStructureSetObject::updateFromTags()
{
    const TagsHierarchy tags = tagsLocked();
    // The DICOM Structure Set ROI Sequence and ROI Contour Sequence; the update always reports
    // success.
    m_roiSequence = tags.sequence(TagKey(0x3006, 0x0020));
    m_roiContourSequence = tags.sequence(TagKey(0x3006, 0x0039));
    return true;
}

} // namespace Dicom
} // namespace Tessal
