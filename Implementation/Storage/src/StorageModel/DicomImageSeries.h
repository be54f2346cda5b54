#pragma once

#include "Dicom/Model/Image/DicomImageSeries.h"
#include "Json/DicomImageUid.h"

#include <QVector>

#include <memory>

namespace Nimbra::Storage {

class DicomImageObject;

// The image series of a storage series: frames addressed by object and frame
// over objects that hold metadata but no pixels. Built over a whole series,
// over chosen objects, or over chosen frames of them (a partial series).
class DicomImageSeries : public Tessal::Dicom::DicomImageSeries
{
public:
    using UploadGroups = QVector<QVector<DicomImageUid>>;

    explicit DicomImageSeries(const Tessal::Dicom::Series &series);
    explicit DicomImageSeries(const QVector<std::shared_ptr<DicomImageObject>> &objects);
    // Partial when the images are fewer than the objects' frames; otherwise
    // the images are not looked at.
    DicomImageSeries(const QVector<std::shared_ptr<DicomImageObject>> &objects, const QVector<DicomImageUid> &images);
    ~DicomImageSeries() override;

    bool isPartial() const { return m_partial; }

    // Storage images keep no pixels: frames are read through their objects.
    Tessal::PixData pixData(const Tessal::SeriesImageIndex &image) const override;
    Tessal::ImageSeriesLayout buildVolumeLayout() const override;
    // Only objects with known frames: videos and objects whose tags are
    // unread stay out.
    QVector<ImageObjectEntry> imageObjects(const Tessal::Dicom::Series &series) const override;

    // One list of identities per group of the layout, in the layout's order.
    UploadGroups uploadGroups(int kind) const;
    DicomImageUid imageUid(const Tessal::ImageSeriesAddress &address) const;

private:
    void buildPartialIndex(const QVector<std::shared_ptr<DicomImageObject>> &objects,
                           const QVector<DicomImageUid> &images);
    DicomImageUid imageUid(const Tessal::SeriesImageIndex &image) const;

    bool m_partial = false;
};

} // namespace Nimbra::Storage
