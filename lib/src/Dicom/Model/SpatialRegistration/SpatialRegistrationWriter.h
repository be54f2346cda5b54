#pragma once

#include "Dicom/DicomTagWriter.h"
#include "Imaging/3D/Matrix4x4d.h"

#include <QString>
#include <QVector>

#include <memory>

namespace Tessal {

class ImageSeries;

namespace Dicom {

// Writes the modules of a Spatial Registration into a dataset. Entry i of
// every list of writeRegistrations describes registered series i.
class SpatialRegistrationWriter
{
public:
    explicit SpatialRegistrationWriter(std::shared_ptr<DicomTagWriter> tagWriter)
        : m_tagWriter(std::move(tagWriter))
    {
    }

    std::shared_ptr<DicomTagWriter> tagWriter() const { return m_tagWriter; }
    bool writeHeader(int instanceNumber, const QString &frameOfReferenceUid, const QString &contentLabel,
                     const QString &contentDescription, const QString &contentCreatorName,
                     const QString &patientPosition, const QString &positionReferenceIndicator,
                     const QString &referringPhysicianName, const QString &manufacturer);
    // imageKey names the layout of each image series whose images are
    // referenced; every series must list images under it.
    bool writeRegistrations(const QString &studyInstanceUid, const QVector<QString> &frameOfReferenceUids,
                            const QVector<Matrix4x4d> &matrices, const QVector<QString> &studyUids,
                            const QVector<QString> &seriesUids,
                            const QVector<std::shared_ptr<ImageSeries>> &imageSeries, int imageKey);

    static QString matrixType(const Matrix4x4d &matrix);
    static QString matrixText(const Matrix4x4d &matrix);

private:
    std::shared_ptr<DicomTagWriter> m_tagWriter;
};

} // namespace Dicom
} // namespace Tessal
