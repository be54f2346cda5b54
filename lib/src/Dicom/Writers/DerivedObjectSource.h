#pragma once

#include "Dicom/DicomReference/ImageReference.h"
#include "Dicom/Documents/EquipmentRecord.h"
#include "Dicom/Tags/Charset.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

#include <memory>

namespace Tessal {

class PixData;

namespace Dicom {

class DicomTagWriter;
class Series;
class Study;
class WriteableObjectContainer;

// What a new object made from a study (a capture, a PDF, a text report)
// takes from that study and from the equipment that makes it.
class DerivedObjectSource
{
public:
    struct Document
    {
        QString title;
        QByteArray bytes;
        QDateTime dateTime;
    };

    DerivedObjectSource(const std::shared_ptr<Study> &study, const std::shared_ptr<Series> &series,
                        const EquipmentRecord &equipment);

    bool isValid() const { return study && series; }
    // 0 leaves the character set unchanged.
    void setCharset(int charset);
    void setConversionType(int type) { conversionType = type; }
    void setSourceImage(const QString &seriesUid, const ImageReference &image);
    static QString conversionTypeText(int type);

    // The instance UIDs, character set, equipment, patient, study and series
    // modules and the instance number; the study's Referring Physician's Name
    // and Study ID are written empty when it has none. False when the UIDs or the character
    // set could not be written; the other modules are optional.
    bool writeCommonModules(DicomTagWriter &writer, const QString &sopInstanceUid,
                            const QString &instanceNumber) const;

    // Each builder refuses, writing nothing, without a SOP Instance UID or a
    // valid source; false also when a mandatory part fails to be written.
    bool createSecondaryCapture(WriteableObjectContainer &container, const QString &sopInstanceUid,
                                const QString &instanceNumber, const PixData &image,
                                const QDateTime &contentDateTime) const;
    bool createSecondaryCapture(WriteableObjectContainer &container, const QString &sopInstanceUid,
                                const QString &instanceNumber, const QImage &image,
                                const QDateTime &contentDateTime) const;
    bool createEncapsulatedPdf(WriteableObjectContainer &container, const QString &sopInstanceUid,
                               const QString &instanceNumber, const Document &document,
                               const QDateTime &contentDateTime) const;
    bool createTextReport(WriteableObjectContainer &container, const QString &sopInstanceUid,
                          const QString &instanceNumber, const QString &text, const QDateTime &contentDateTime) const;

    std::shared_ptr<Study> study;
    std::shared_ptr<Series> series;
    EquipmentRecord equipment;
    int charset = Utf8;
    int conversionType = 3;
    QString sourceSeriesUid;
    ImageReference sourceImage;
    // From the study's tags at construction.
    QString referringPhysicianName;
    QString studyId;

private:
    QString characterSetTerm() const { return charsetTerm(charset); }
};

} // namespace Dicom
} // namespace Tessal
