/*
 * Implements DicomTagWriter's non-virtual helpers on top of its abstract sequence, item and tag
 * primitives. Instance references become sequence items of Referenced SOP Instance and Class UIDs,
 * and series references nest those under a series UID. writeCommonInstanceReferences spreads
 * series over the current study's Referenced Series Sequence or per-study items of the
 * other-studies sequence. Image plane values are written as backslash-separated decimal strings of
 * at most 16 characters each, where precision allows. Helpers stop at the first failing write and
 * return false, leaving earlier writes in place.
 */
#include "Dicom/DicomTagWriter.h"

#include "Dicom/Model/DicomObject.h"
#include "Dicom/Model/DicomSeries.h"
#include "Dicom/Model/DicomStudy.h"
#include "Imaging/2D/ImageMetaData.h"

#include <QHash>
#include <QSet>

namespace Tessal {
namespace Dicom {

namespace {

constexpr TagKey specificCharacterSetTag(0x0008, 0x0005);
constexpr TagKey sopInstanceUidTag(0x0008, 0x0018);
constexpr TagKey seriesInstanceUidTag(0x0020, 0x000E);
constexpr TagKey studyInstanceUidTag(0x0020, 0x000D);
constexpr TagKey referencedSeriesSequenceTag(0x0008, 0x1115);
constexpr TagKey referencedInstanceSequenceTag(0x0008, 0x114A);
constexpr TagKey otherStudiesSequenceTag(0x0008, 0x1200);
constexpr TagKey imagePositionTag(0x0020, 0x0032);
constexpr TagKey imageOrientationTag(0x0020, 0x0037);
constexpr TagKey pixelSpacingTag(0x0028, 0x0030);
constexpr TagKey sliceThicknessTag(0x0018, 0x0050);
constexpr TagKey rescaleInterceptTag(0x0028, 0x1052);
constexpr TagKey rescaleSlopeTag(0x0028, 0x1053);

// The maximum length of one DICOM decimal string value.
constexpr int decimalStringLimit = 16;

} // namespace

QByteArray decimalStringText(double value, int precision)
{
    QByteArray text = QByteArray::number(value, 'g', precision);
    // Drops one significant digit at a time until the text fits or precision reaches 1. For
    // example, -0.12345678901234 at precision 14 is 17 characters, so precision 13 gives
    // "-0.1234567890123", which is 16.
    while (text.size() > decimalStringLimit && precision > 1)
        text = QByteArray::number(value, 'g', --precision);
    return text;
}

QByteArray decimalStringList(std::initializer_list<double> values, int precision)
{
    QByteArray text;
    for (double value : values) {
        // Values are joined by a backslash, the DICOM value delimiter, with none before the first
        // value or after the last.
        if (!text.isEmpty())
            text += '\\';
        text += decimalStringText(value, precision);
    }
    return text;
}

DicomTagWriter::~DicomTagWriter() = default;

std::shared_ptr<DicomTagWriter> DicomTagWriter::addSequenceWithItem(const TagKey &sequence)
{
    // An item is appended only if addSequence succeeded; otherwise the result is null.
    return addSequence(sequence) ? appendItem(sequence) : nullptr;
}

bool DicomTagWriter::appendItem(const TagKey &sequence, const TagList &entries)
{
    const std::shared_ptr<DicomTagWriter> item = appendItem(sequence);
    // Entries of unknown VR are skipped rather than failing the item.
    return item && item->writeTags(entries, true);
}

bool DicomTagWriter::addSequenceWithItem(const TagKey &sequence, const TagList &entries)
{
    const std::shared_ptr<DicomTagWriter> item = addSequenceWithItem(sequence);
    return item && item->writeTags(entries, true);
}

bool DicomTagWriter::writeString(const TagKey &key, const QString &value)
{
    // Converts to Latin-1 regardless of the writer's character set; writeText is the conversion
    // that honours it.
    return writeString(key, value.toLatin1().constData());
}

bool DicomTagWriter::writeSpecificCharacterSet()
{
    // Writes the character set given at construction, which may be empty.
    return writeString(specificCharacterSetTag, m_characterSet);
}

bool DicomTagWriter::writeTagList(const TagList &entries)
{
    for (const TagEntry &entry : entries) {
        // Unlike writeTags with ignoring on, an entry of unknown VR fails here and stops the loop,
        // keeping the entries already written.
        if (!writeTag(entry))
            return false;
    }
    return true;
}

bool DicomTagWriter::writeInstanceUids(const QString &sopInstanceUid, const QString &seriesUid,
                                       const QString &studyUid)
{
    // Instance, series, then study UID. A failure skips the rest.
    return writeTag(TagEntry(sopInstanceUidTag, sopInstanceUid)) && writeTag(TagEntry(seriesInstanceUidTag, seriesUid))
        && writeTag(TagEntry(studyInstanceUidTag, studyUid));
}

bool DicomTagWriter::writeObjectHeader(const std::shared_ptr<Study> &study, const std::shared_ptr<Series> &series,
                                       const QString &sopInstanceUid, const QString &instanceNumber)
{
    // Without a study or a series nothing is written.
    if (!study || !series)
        return false;
    // The order is character set, UIDs, then patient, study and series tags and the instance
    // number. Each group skips unknown VRs, and the chain stops at the first failure.
    return writeSpecificCharacterSet() && writeInstanceUids(sopInstanceUid, series->uid(), study->uid())
        && writeTags(study->patientInfo().toTagEntries(), true) && writeTags(study->studyInfo().toTagEntries(), true)
        && writeTags(series->seriesInfo().toTagEntries(), true)
        && writeTags(Object::instanceNumberToTagEntries(instanceNumber), true);
}

bool DicomTagWriter::appendImageReference(const TagKey &sequence, const ImageReference &reference)
{
    return appendItem(sequence, reference.toTagEntries());
}

bool DicomTagWriter::appendInstanceReference(const TagKey &sequence, const InstanceReference &reference)
{
    return appendItem(sequence, reference.toTagEntries());
}

bool DicomTagWriter::writeImageReferences(const TagKey &sequence, const QVector<ImageReference> &images)
{
    // An empty images vector still leaves the added sequence, with no items.
    if (!addSequence(sequence))
        return false;
    for (const ImageReference &image : images) {
        // Each image gives its own item, duplicates included, built from
        // ImageReference::toTagEntries.
        if (!appendItem(sequence, image.toTagEntries()))
            return false;
    }
    return true;
}

bool DicomTagWriter::writeInstanceReferences(const TagKey &sequence, const QVector<ImageReference> &images)
{
    if (!addSequence(sequence))
        return false;
    QSet<QString> written;
    for (const ImageReference &image : images) {
        // Deduplication is by instance UID alone. Frames 1 and 3 of instance A followed by
        // instance B write two items, A then B.
        if (written.contains(image.sopInstanceUid))
            continue;
        written.insert(image.sopInstanceUid);
        // The frame is dropped, so each item carries only the two UIDs.
        if (!appendItem(sequence, image.instanceReference().toTagEntries()))
            return false;
    }
    return true;
}

bool DicomTagWriter::writeSeriesReference(const QString &seriesUid, const TagKey &referenceSequence,
                                          const QVector<ImageReference> &images, bool withFrames)
{
    // The series UID is written before the reference sequence. withFrames picks one item per image
    // over one item per distinct instance.
    if (!writeString(seriesInstanceUidTag, seriesUid))
        return false;
    return withFrames ? writeImageReferences(referenceSequence, images)
                      : writeInstanceReferences(referenceSequence, images);
}

bool DicomTagWriter::addSeriesReference(const TagKey &sequence, const QString &seriesUid,
                                        const TagKey &referenceSequence, const QVector<ImageReference> &images,
                                        bool withFrames)
{
    // The series reference goes into the first item of a newly added sequence.
    const std::shared_ptr<DicomTagWriter> item = addSequenceWithItem(sequence);
    return item && item->writeSeriesReference(seriesUid, referenceSequence, images, withFrames);
}

bool DicomTagWriter::writeCommonInstanceReferences(const QString &currentStudyUid, const QVector<QString> &studyUids,
                                                   const QVector<QString> &seriesUids,
                                                   const QVector<QVector<ImageReference>> &images)
{
    // All three vectors must be non-empty and of equal length; otherwise nothing is written.
    if (studyUids.isEmpty() || studyUids.size() != seriesUids.size() || studyUids.size() != images.size())
        return false;
    // Maps each other study's UID to its item, so later series of that study share one item.
    QHash<QString, std::shared_ptr<DicomTagWriter>> studyItems;
    // The first series of the current study adds the Referenced Series Sequence, and later ones
    // append to it.
    bool currentStudySeriesWritten = false;
    for (int i = 0; i < studyUids.size(); ++i) {
        std::shared_ptr<DicomTagWriter> seriesItem;
        if (studyUids[i] == currentStudyUid) {
            seriesItem = currentStudySeriesWritten ? appendItem(referencedSeriesSequenceTag)
                                                   : addSequenceWithItem(referencedSeriesSequenceTag);
            currentStudySeriesWritten = true;
        } else if (const std::shared_ptr<DicomTagWriter> studyItem = studyItems.value(studyUids[i])) {
            seriesItem = studyItem->appendItem(referencedSeriesSequenceTag);
        } else {
            // The first other study adds the other-studies sequence, and later studies append to
            // it. For studies [current, S1, S1, S2], this writer gets one series item, S1 gets one
            // study item holding two series items, and S2 a second study item.
            const std::shared_ptr<DicomTagWriter> newStudyItem = studyItems.isEmpty()
                ? addSequenceWithItem(otherStudiesSequenceTag)
                : appendItem(otherStudiesSequenceTag);
            if (!newStudyItem)
                return false;
            // The study is registered before its UID is written, but a failure aborts the whole
            // call anyway.
            studyItems.insert(studyUids[i], newStudyItem);
            if (!newStudyItem->writeString(studyInstanceUidTag, studyUids[i]))
                return false;
            seriesItem = newStudyItem->addSequenceWithItem(referencedSeriesSequenceTag);
        }
        // Each series item carries its UID and one Referenced Instance Sequence item per distinct
        // instance, without frames.
        if (!seriesItem || !seriesItem->writeString(seriesInstanceUidTag, seriesUids[i])
            || !seriesItem->writeInstanceReferences(referencedInstanceSequenceTag, images[i]))
            return false;
    }
    return true;
}

bool DicomTagWriter::writeImagePosition(const ImageMetaData &metaData)
{
    const Vector3d origin = metaData.origin();
    // 14 significant digits, reduced further whenever a value would pass 16 characters.
    return writeString(imagePositionTag, decimalStringList({origin.x, origin.y, origin.z}, 14).constData());
}

bool DicomTagWriter::writeImageOrientation(const ImageMetaData &metaData)
{
    const Vector3d x = metaData.xAxis();
    const Vector3d y = metaData.yAxis();
    // Six values: the row direction cosines, then the column ones.
    return writeString(imageOrientationTag, decimalStringList({x.x, x.y, x.z, y.x, y.y, y.z}, 14).constData());
}

bool DicomTagWriter::writePixelSpacing(const ImageMetaData &metaData)
{
    // The QSizeF height is written first: width 0.5 and height 0.8 give "0.8\0.5".
    const QSizeF spacing = metaData.pixelSpacing();
    // Row spacing first.
    return writeString(pixelSpacingTag, decimalStringList({spacing.height(), spacing.width()}, 14).constData());
}

bool DicomTagWriter::writeSliceThickness(const ImageMetaData &metaData)
{
    return writeString(sliceThicknessTag, decimalStringText(metaData.thickness(), 14).constData());
}

bool DicomTagWriter::writeRescale(const ImageMetaData &metaData)
{
    // Intercept and slope use 6 significant digits, so a slope of 1.0000001 is written as "1". The
    // slope is not written if the intercept fails.
    if (!writeString(rescaleInterceptTag, decimalStringText(metaData.rescaleIntercept(), 6).constData()))
        return false;
    return writeString(rescaleSlopeTag, decimalStringText(metaData.rescaleSlope(), 6).constData());
}

} // namespace Dicom
} // namespace Tessal
