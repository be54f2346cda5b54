/*
 * Builds an RT structure set through a DicomTagWriter. createSequences adds the ROI contour,
 * structure set ROI and observations sequences that writeRoi later appends one item each to.
 * writeHeader writes instance-level text tags. writeReferencedFrameOfReference nests frame, study
 * and series items over the image references of a DicomImageSeries. Each method returns false at
 * the first write that fails.
 */
#include "Dicom/Model/RtStructureSet/RtStructureSetWriter.h"

#include "Dicom/Dcmtk/DecimalNumberText.h"
#include "Dicom/Model/Image/DicomImageSeries.h"
#include "Dicom/Tags/TagSequence.h"

#include <QDateTime>

namespace Tessal {
namespace Dicom {

namespace {

// contourSequence, contourImageSequence and the first two keys have the same values as the keys
// RtStructureSetReader reads.
const TagKey roiContourSequence(0x3006, 0x0039);
const TagKey structureSetRoiSequence(0x3006, 0x0020);
const TagKey observationsSequence(0x3006, 0x0080);
const TagKey contourSequence(0x3006, 0x0040);
const TagKey referencedFrameOfReferenceSequence(0x3006, 0x0010);
const TagKey referencedStudySequence(0x3006, 0x0012);
const TagKey referencedSeriesSequence(0x3006, 0x0014);
const TagKey contourImageSequence(0x3006, 0x0016);

// Every plain text tag goes through this helper with the same VR and trailing argument.
TagEntry text(quint16 group, quint16 element, const QString &value)
{
    return TagEntry(TagKey(group, element), value, UN, -1);
}

// NoGeometricType and any unknown value fall to CLOSED_PLANAR, so each written contour has a type
// name that readContour accepts.
QString geometricTypeText(int type)
{
    switch (type) {
    case Point: return QStringLiteral("POINT");
    case OpenPlanar: return QStringLiteral("OPEN_PLANAR");
    case OpenNonPlanar: return QStringLiteral("OPEN_NONPLANAR");
    case ClosedPlanarXor: return QStringLiteral("CLOSEDPLANAR_XOR");
    default: return QStringLiteral("CLOSED_PLANAR");
    }
}

// NoGenerationAlgorithm and unknown values give empty text, which readRoi maps back to
// NoGenerationAlgorithm.
QString algorithmText(int algorithm)
{
    switch (algorithm) {
    case Automatic: return QStringLiteral("AUTOMATIC");
    case SemiAutomatic: return QStringLiteral("SEMIAUTOMATIC");
    case Manual: return QStringLiteral("MANUAL");
    default: return QString(QLatin1String(""));
    }
}

} // namespace

bool RtStructureSetWriter::createSequences()
{
    // The chain short-circuits, so after one failure the later sequences are not added.
    return m_tagWriter && m_tagWriter->addSequence(roiContourSequence)
        && m_tagWriter->addSequence(structureSetRoiSequence) && m_tagWriter->addSequence(observationsSequence);
}

bool RtStructureSetWriter::writeHeader(int instanceNumber, const RtStructureSetInfo &info)
{
    if (!m_tagWriter)
        return false;
    // The instance date and time come from the local clock at the moment of writing, as yyyyMMdd
    // and hhmmss. info.date and info.time are written as given.
    const QDateTime now = QDateTime::currentDateTime();
    const QString date = now.date().toString(QStringLiteral("yyyyMMdd"));
    const QString time = now.time().toString(QStringLiteral("hhmmss"));
    return m_tagWriter->writeTagList({text(0x0008, 0x0016, QStringLiteral("1.2.840.10008.5.1.4.1.1.481.3")),
                                      text(0x0020, 0x0013, QString::number(instanceNumber)),
                                      text(0x0008, 0x0012, date), text(0x0008, 0x0013, time),
                                      text(0x0008, 0x0070, info.manufacturer),
                                      text(0x0008, 0x0090, info.referringPhysicianName),
                                      text(0x3006, 0x0002, info.label), text(0x3006, 0x0008, info.date),
                                      text(0x3006, 0x0009, info.time), text(0x300E, 0x0002, info.approvalStatus)});
}

bool RtStructureSetWriter::writeReferencedFrameOfReference(const QString &frameOfReferenceUid,
                                                           const QString &studyInstanceUid,
                                                           const QString &seriesInstanceUid,
                                                           const std::shared_ptr<ImageSeries> &imageSeries,
                                                           int imageKey)
{
    // Only a DicomImageSeries supplies image references. Any other series, a series without a
    // layout for imageKey, or a missing writer returns false before anything is written.
    const auto *dicom = dynamic_cast<const DicomImageSeries *>(imageSeries.get());
    if (!dicom || !dicom->hasLayout(imageKey) || !m_tagWriter)
        return false;
    const QVector<ImageReference> images = dicom->imageReferences(imageKey);
    if (!m_tagWriter->addSequence(referencedFrameOfReferenceSequence))
        return false;
    // Each level's item holds the next sequence: the frame of reference item holds the study item,
    // which holds the series item that lists the images under contourImageSequence.
    const std::shared_ptr<DicomTagWriter> frameItem = m_tagWriter->appendItem(referencedFrameOfReferenceSequence);
    if (!frameItem || !frameItem->writeTag(TagEntry(TagKey(0x0020, 0x0052), frameOfReferenceUid, UN, -1)))
        return false;
    const std::shared_ptr<DicomTagWriter> studyItem = frameItem->addSequenceWithItem(referencedStudySequence);
    if (!studyItem
        || !studyItem->writeTagList(
            InstanceReference(studyInstanceUid, QStringLiteral("1.2.840.10008.3.1.2.5.5")).toTagEntries()))
        return false;
    const std::shared_ptr<DicomTagWriter> seriesItem = studyItem->addSequenceWithItem(referencedSeriesSequence);
    return seriesItem && seriesItem->writeSeriesReference(seriesInstanceUid, contourImageSequence, images, true);
}

// Joins all coordinates with backslashes, also between points, so two points give
// x1\y1\z1\x2\y2\z2, the layout parseContourData splits. No points give an empty array. The
// reservation allows about 25 characters per value.
QByteArray RtStructureSetWriter::contourDataText(const QVector<RtPoint> &points)
{
    QByteArray data;
    data.reserve(points.size() * 3 * 25);
    for (const RtPoint &point : points) {
        for (const double value : {point.x, point.y, point.z}) {
            if (!data.isEmpty())
                data.append('\\');
            data.append(formatDecimalString(value));
        }
    }
    return data;
}

bool RtStructureSetWriter::writeRoi(const RtStructureSetRoi &roi)
{
    if (roi.contours.isEmpty() || !m_tagWriter)
        return false;
    const std::shared_ptr<DicomTagWriter> contoursItem = m_tagWriter->appendItem(roiContourSequence);
    if (!contoursItem)
        return false;
    // The contour item refers back to its ROI by number, under the key readRoiContours reads as
    // referencedRoiNumber. The color is written as r\g\b only when it is valid.
    TagList header{text(0x3006, 0x0084, QString::number(roi.number))};
    if (roi.displayColor.isValid())
        header.append(text(0x3006, 0x002A, QStringLiteral("%1\\%2\\%3")
                                                .arg(roi.displayColor.red())
                                                .arg(roi.displayColor.green())
                                                .arg(roi.displayColor.blue())));
    if (!contoursItem->writeTagList(header) || !contoursItem->addSequence(contourSequence))
        return false;
    for (const RtContour &contour : roi.contours) {
        TagSequence images;
        for (const ImageReference &image : contour.images)
            images.addItem(image.toTagEntries());
        const std::shared_ptr<DicomTagWriter> item = contoursItem->appendItem(contourSequence);
        if (!item)
            return false;
        // The point count written is points.size(), not contour.pointCount, so it always matches
        // the Contour Data written beside it.
        TagList entries{text(0x3006, 0x0042, geometricTypeText(contour.geometricType)),
                        text(0x3006, 0x0046, QString::number(contour.points.size())),
                        text(0x3006, 0x0050, QString::fromLatin1(contourDataText(contour.points)))};
        // Contour numbers of 0 or below, including the default -1, are left out.
        if (contour.number > 0)
            entries.append(text(0x3006, 0x0048, QString::number(contour.number)));
        // Image references are first gathered into a TagSequence and then written as one SQ entry.
        if (!contour.images.isEmpty())
            entries.append(TagEntry(TagKey(0x3006, 0x0016), images.toVariant(), SQ, -1));
        if (!item->writeTagList(entries))
            return false;
    }
    // The structure set ROI item is written only after every contour succeeded. The observation
    // item then repeats the ROI number under the same key used for the referenced ROI number.
    if (!m_tagWriter->appendItem(structureSetRoiSequence,
                                 {text(0x3006, 0x0022, QString::number(roi.number)), text(0x3006, 0x0026, roi.name),
                                  text(0x3006, 0x0036, algorithmText(roi.generationAlgorithm)),
                                  text(0x3006, 0x0024, roi.frameOfReferenceUid)}))
        return false;
    return m_tagWriter->appendItem(observationsSequence,
                                   {text(0x3006, 0x0082, QString::number(roi.observationNumber)),
                                    text(0x3006, 0x0084, QString::number(roi.number)),
                                    text(0x3006, 0x00A4, roi.interpretedType), text(0x3006, 0x00A6, roi.interpreter)});
}

} // namespace Dicom
} // namespace Tessal
