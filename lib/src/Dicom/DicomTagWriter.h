#pragma once

#include "Dicom/DicomReference/ImageReference.h"
#include "Dicom/Tags/TagValue.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <memory>

namespace Tessal {

class ImageMetaData;

namespace Dicom {

class Series;
class Study;

// Writes tag values into one dataset item without exposing the toolkit.
class DicomTagWriter
{
public:
    explicit DicomTagWriter(const QString &characterSet = QString())
        : m_characterSet(characterSet)
    {
    }
    virtual ~DicomTagWriter();

    // Item writers are null on failure.
    virtual std::shared_ptr<DicomTagWriter> itemWriter(const TagKey &sequence, unsigned index) = 0;
    virtual bool appendItem(const TagKey &sequence, const TagList &entries);
    virtual std::shared_ptr<DicomTagWriter> appendItem(const TagKey &sequence) = 0;
    virtual bool addSequence(const TagKey &sequence) = 0;
    virtual bool addSequenceWithItem(const TagKey &sequence, const TagList &entries);
    virtual std::shared_ptr<DicomTagWriter> addSequenceWithItem(const TagKey &sequence);
    // An entry whose VR stays unknown fails writeTag; writeTags skips it
    // when told to ignore unknown VRs, and stops at the first failure.
    virtual bool writeTag(const TagEntry &entry) = 0;
    virtual bool writeTags(const TagList &entries, bool ignoreUnknownVr) = 0;
    // Latin-1 bytes.
    virtual bool writeString(const TagKey &key, const QString &value);
    // The bytes as they are.
    virtual bool writeString(const TagKey &key, const char *value) = 0;
    // Converted to the writer's character set.
    virtual bool writeText(const TagKey &key, const QString &value, const char *delimiters) = 0;
    // This item only.
    virtual bool removeTag(const TagKey &key) = 0;
    // Also inside sequences.
    virtual bool removeTagEverywhere(const TagKey &key) = 0;
    virtual QString specificCharacterSet() const = 0;

    bool writeSpecificCharacterSet();
    bool writeTagList(const TagList &entries);
    bool writeInstanceUids(const QString &sopInstanceUid, const QString &seriesUid, const QString &studyUid);
    bool writeObjectHeader(const std::shared_ptr<Study> &study, const std::shared_ptr<Series> &series,
                           const QString &sopInstanceUid, const QString &instanceNumber);

    bool appendImageReference(const TagKey &sequence, const ImageReference &reference);
    bool appendInstanceReference(const TagKey &sequence, const InstanceReference &reference);
    // The images are those an image series lists under one group, in order.
    bool writeImageReferences(const TagKey &sequence, const QVector<ImageReference> &images);
    // One item per distinct instance, in order of first appearance.
    bool writeInstanceReferences(const TagKey &sequence, const QVector<ImageReference> &images);
    bool writeSeriesReference(const QString &seriesUid, const TagKey &referenceSequence,
                              const QVector<ImageReference> &images, bool withFrames);
    bool addSeriesReference(const TagKey &sequence, const QString &seriesUid, const TagKey &referenceSequence,
                            const QVector<ImageReference> &images, bool withFrames);
    // Series of the current study go to Referenced Series Sequence, the
    // others to one item per study of Studies Containing Other Referenced
    // Instances Sequence. The three vectors run in parallel.
    bool writeCommonInstanceReferences(const QString &currentStudyUid, const QVector<QString> &studyUids,
                                       const QVector<QString> &seriesUids,
                                       const QVector<QVector<ImageReference>> &images);

    // Image plane attributes as decimal strings.
    bool writeImagePosition(const ImageMetaData &metaData);
    bool writeImageOrientation(const ImageMetaData &metaData);
    bool writePixelSpacing(const ImageMetaData &metaData);
    bool writeSliceThickness(const ImageMetaData &metaData);
    bool writeRescale(const ImageMetaData &metaData);

    QString characterSet() const { return m_characterSet; }

protected:
    QString m_characterSet;
};

// A number as a DICOM decimal string: 'g' with the given precision, with
// fewer digits whenever the text would pass the 16-character limit.
QByteArray decimalStringText(double value, int precision);
// Backslash-joined decimal strings.
QByteArray decimalStringList(std::initializer_list<double> values, int precision);

} // namespace Dicom
} // namespace Tessal
