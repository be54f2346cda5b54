/*
 * Writes the header and registration modules of a Spatial Registration through a DicomTagWriter.
 * writeHeader stamps identification, position and content fields with the current date and time.
 * writeRegistrations first collects image references for every registered series. It then appends
 * one Registration Sequence item per matrix, holding either a frame of reference UID or image
 * references, plus a one-item Matrix Registration Sequence, and ends with the common instance
 * references. matrixType and matrixText turn a matrix into the type label and the text stored
 * beside it.
 */
#include "Dicom/Model/SpatialRegistration/SpatialRegistrationWriter.h"

#include "Dicom/Dcmtk/DecimalNumberText.h"
#include "Dicom/Model/Image/DicomImageSeries.h"
#include "Dicom/Tags/TagSequence.h"

#include <QDateTime>
#include <QStringList>

#include <cmath>

namespace Tessal {
namespace Dicom {

namespace {

const TagKey registrationSequence(0x0070, 0x0308);
const TagKey matrixRegistrationSequence(0x0070, 0x0309);
const TagKey matrixSequence(0x0070, 0x030A);
const TagKey registrationTypeCodeSequence(0x0070, 0x030D);
const TagKey referencedImageSequence(0x0008, 0x1140);
const TagKey frameOfReferenceUidKey(0x0020, 0x0052);

TagEntry text(quint16 group, quint16 element, const QString &value)
{
    return TagEntry(TagKey(group, element), value, UN, -1);
}

TagEntry sequence(const TagKey &key, const TagSequence &value)
{
    return TagEntry(key, value.toVariant(), SQ, -1);
}

} // namespace

bool SpatialRegistrationWriter::writeHeader(int instanceNumber, const QString &frameOfReferenceUid,
                                            const QString &contentLabel, const QString &contentDescription,
                                            const QString &contentCreatorName, const QString &patientPosition,
                                            const QString &positionReferenceIndicator,
                                            const QString &referringPhysicianName, const QString &manufacturer)
{
    // Without a tag writer nothing is written; otherwise the result is whatever writeTagList
    // reports.
    if (!m_tagWriter)
        return false;
    // Date and time come from a single clock read, and the same two strings are written under two
    // key pairs, so both stamps always agree.
    const QDateTime now = QDateTime::currentDateTime();
    const QString date = now.date().toString(QStringLiteral("yyyyMMdd"));
    const QString time = now.time().toString(QStringLiteral("hhmmss"));
    return m_tagWriter->writeTagList({text(0x0008, 0x0016, QStringLiteral("1.2.840.10008.5.1.4.1.1.66.1")),
                                      text(0x0020, 0x0013, QString::number(instanceNumber)),
                                      text(0x0008, 0x0012, date), text(0x0008, 0x0013, time),
                                      text(0x0020, 0x0052, frameOfReferenceUid),
                                      text(0x0018, 0x5100, patientPosition),
                                      text(0x0020, 0x1040, positionReferenceIndicator),
                                      text(0x0008, 0x0070, manufacturer),
                                      text(0x0008, 0x0090, referringPhysicianName), text(0x0008, 0x0023, date),
                                      text(0x0008, 0x0033, time), text(0x0070, 0x0080, contentLabel),
                                      text(0x0070, 0x0081, contentDescription),
                                      text(0x0070, 0x0084, contentCreatorName)});
}

QString SpatialRegistrationWriter::matrixType(const Matrix4x4d &matrix)
{
    // Only the first row is measured: its first three values must have length 1 within 1e-10. Row
    // (1, 0, 0) gives RIGID, while row (2, 0, 0) has length 2 and gives RIGID_SCALE.
    const double rowLength
        = std::sqrt(matrix(0, 0) * matrix(0, 0) + matrix(0, 1) * matrix(0, 1) + matrix(0, 2) * matrix(0, 2));
    return std::abs(rowLength - 1.0) < 1e-10 ? QStringLiteral("RIGID") : QStringLiteral("RIGID_SCALE");
}

QString SpatialRegistrationWriter::matrixText(const Matrix4x4d &matrix)
{
    double values[16];
    // The matrix is flattened row-major, the same order parseMatrix in the reader uses, so k = 7
    // is row 1, column 3.
    for (int k = 0; k < 16; ++k)
        values[k] = matrix(k / 4, k % 4);
    return formatDecimalMatrix(values);
}

bool SpatialRegistrationWriter::writeRegistrations(const QString &studyInstanceUid,
                                                   const QVector<QString> &frameOfReferenceUids,
                                                   const QVector<Matrix4x4d> &matrices,
                                                   const QVector<QString> &studyUids,
                                                   const QVector<QString> &seriesUids,
                                                   const QVector<std::shared_ptr<ImageSeries>> &imageSeries,
                                                   int imageKey)
{
    const int n = matrices.size();
    // Entry i of every list belongs to one series, so all lists must have the same non-zero
    // length.
    if (!m_tagWriter || n == 0 || frameOfReferenceUids.size() != n || studyUids.size() != n
        || seriesUids.size() != n || imageSeries.size() != n)
        return false;
    // Every series is referenced by its instances, so each must list images
    // before anything is written.
    QVector<QVector<ImageReference>> images;
    for (const std::shared_ptr<ImageSeries> &series : imageSeries) {
        const auto *dicom = dynamic_cast<const DicomImageSeries *>(series.get());
        // A series that is not a DicomImageSeries lists no images, which fails the whole call
        // before anything is written.
        const QVector<ImageReference> listed = dicom ? dicom->imageReferences(imageKey) : QVector<ImageReference>();
        if (listed.isEmpty())
            return false;
        images.append(listed);
    }

    if (!m_tagWriter->addSequence(registrationSequence))
        return false;
    for (int i = 0; i < n; ++i) {
        const std::shared_ptr<DicomTagWriter> item = m_tagWriter->appendItem(registrationSequence);
        if (!item)
            return false;
        // An empty frame of reference UID means the series is tied by its image references
        // instead. Otherwise only the UID is written for that item.
        const bool referenced = frameOfReferenceUids.at(i).isEmpty()
            ? item->writeImageReferences(referencedImageSequence, images.at(i))
            : item->writeTag(TagEntry(frameOfReferenceUidKey, frameOfReferenceUids.at(i), UN, -1));
        if (!referenced)
            return false;
        // The matrix item holds the type label and the 16-value text of the same matrix.
        const TagSequence matrixItem = TagSequence::fromTags(
            {text(0x0070, 0x030C, matrixType(matrices.at(i))), text(0x3006, 0x00C6, matrixText(matrices.at(i)))});
        if (!item->addSequenceWithItem(matrixRegistrationSequence,
                                       {sequence(matrixSequence, matrixItem),
                                        sequence(registrationTypeCodeSequence, TagSequence())}))
            return false;
    }
    // The images gathered at the start feed the common instance references, one list per series.
    return m_tagWriter->writeCommonInstanceReferences(studyInstanceUid, studyUids, seriesUids, images);
}

} // namespace Dicom
} // namespace Tessal
