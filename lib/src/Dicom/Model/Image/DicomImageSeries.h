#pragma once

#include "Dicom/DicomReference/ImageReference.h"
#include "Dicom/Model/DicomImageObject.h"
#include "Dicom/Model/Image/DicomTagImageSeries.h"

#include <QBitmap>
#include <QHash>
#include <QString>
#include <QVector>

#include <memory>
#include <mutex>

namespace Tessal {

class MethodController;

namespace Dicom {

class Series;

// The image series of one DICOM series: every frame of its image objects,
// numbered and arranged by DICOM ordering rules. Per-image questions go to
// the object that holds the frame. The index is built once; only pixel
// loading (serialised by its own mutex) touches the objects afterwards.
class DicomImageSeries : public DicomTagImageSeries
{
    Q_OBJECT

public:
    struct ImageObjectEntry
    {
        std::shared_ptr<ImageObject> object;
        // -1 when the object has none.
        int instanceNumber = -1;
    };

    DicomImageSeries();
    explicit DicomImageSeries(const Series &series);
    ~DicomImageSeries() override;

    ImageMetaData metaData(const SeriesImageIndex &image) const override;
    StoredValueRange pixelValueRange(const SeriesImageIndex &image) const override;
    ImageSeriesLayout buildSeriesOrderLayout() const override;
    ImageSeriesLayout buildInstanceOrderLayout() const override;
    ImageSeriesLayout buildVolumeLayout() const override;
    int imageNumber(const SeriesImageIndex &image) const override;
    double temporalPosition(const SeriesImageIndex &image) const override;
    QVector<SeriesImageIndex> images() const override;

    TagsHierarchy seriesTags() const override;
    FrameTagView frameTags(const SeriesImageIndex &image) const override;
    QVector<Window> windows(const SeriesImageIndex &image) const override;

    virtual ImageReference imageReference(const SeriesImageIndex &image) const;
    virtual QVector<int> overlayIds(const SeriesImageIndex &image) const;
    virtual OverlayRect overlayPlacement(const SeriesImageIndex &image, int overlayId) const;
    virtual QBitmap overlayBitmap(const SeriesImageIndex &image, int overlayId) const;
    virtual SeriesImageIndex image(const QString &uid, int frame) const;
    virtual bool loadPixelData(int kind, MethodController *controller);
    virtual QVector<ImageObjectEntry> imageObjects(const Series &series) const;

    using DicomTagImageSeries::frameTags;
    using DicomTagImageSeries::windows;
    using ImageSeries::imageNumber;
    using ImageSeries::images;
    using ImageSeries::metaData;
    using ImageSeries::pixelValueRange;

    ImageReference imageReference(const ImageSeriesAddress &address) const;
    OverlayRect overlayPlacement(const ImageSeriesAddress &address, int overlayId) const;
    QBitmap overlayBitmap(const ImageSeriesAddress &address, int overlayId) const;
    // A negative frame index reads as the first frame.
    SeriesImageIndex image(const ImageReference &reference) const;
    // The references of the images a layout lists, in order; empty when the
    // layout is absent.
    QVector<ImageReference> imageReferences(int kind) const;

signals:
    void loadedImageCountChanged(int count);
    void imagePixelValueRangeComputed(const QString &uid, int frame);

protected:
    // Fills the index from entries in input order, then the series metadata
    // and the layouts; for subclasses built empty.
    void buildIndex(const QVector<ImageObjectEntry> &entries);

    QVector<std::shared_ptr<ImageObject>> m_objects;
    QHash<QString, std::shared_ptr<ImageObject>> m_objectsByUid;
    QHash<QString, QVector<SeriesImageIndex>> m_framesByUid;
    QHash<SeriesImageIndex, int> m_imageNumbers;
    // Complete (one entry per frame) or empty.
    QHash<SeriesImageIndex, int> m_temporalPositions;
    TagsHierarchy m_seriesTags;

private:
    std::shared_ptr<ImageObject> objectOf(const SeriesImageIndex &image) const;
    ImageSeriesLayout seriesOrderLayout(const QVector<std::shared_ptr<ImageObject>> &objects) const;
    QVector<std::shared_ptr<ImageObject>> objectsByInstanceNumber() const;

    std::mutex m_loadMutex;
};

} // namespace Dicom
} // namespace Tessal
