#pragma once

#include "Dicom/Model/DicomImageObject.h"
#include "Json/ImageDisplayMetaData.h"
#include "StorageModel/DicomObjectExtension.h"
#include "StorageModel/ImageFrameTags.h"

#include <QImage>
#include <QJsonObject>

#include <mutex>

namespace Nimbra::Storage {

// A stored image. No pixel data stays in memory: frames are read on demand
// from a container, while metadata, windows and value ranges come from the
// tags or from the stored display data.
class DicomImageObject : public Tessal::Dicom::ImageObject, public DicomObjectExtension
{
public:
    DicomImageObject(const QString &sopInstanceUid, const QString &sopClassUid, const ObjectState &state);
    ~DicomImageObject() override;

    // Frames are preset when frameCount is above 0.
    static std::shared_ptr<DicomImageObject> create(const QString &sopInstanceUid, const QString &sopClassUid,
                                                    int frameCount, const ObjectState &state);
    // An object read back from the storage tables, over its stored file.
    static std::shared_ptr<DicomImageObject> createStored(const QString &sopInstanceUid, const QString &sopClassUid,
                                                          const ObjectState &state, const QString &instanceNumber,
                                                          int frameCount, const QString &filePath);

    void copyTo(const std::shared_ptr<Tessal::Dicom::Object> &target) const override;
    std::unique_ptr<Tessal::Dicom::Object> createInstance() const override;
    bool updateFromTags() override;
    // Only objects with known frames join an image series; videos never do.
    bool isReady() const override;
    QVector<Tessal::Window> frameWindows(int frame) const override;
    Tessal::PixData pixData(int frame) const override;
    QBitmap overlayBitmap(int frame, int plane) const override;
    bool loadFrame(Tessal::Dicom::ObjectContainer *container, int frame) override;

    void initFrames(int count);
    void setFrameDisplayData(int frame, const ImageDisplayMetaData &data);
    // Only while the frames are unknown and the list is not empty.
    bool setFramesDisplayData(const QVector<ImageDisplayMetaData> &frames);
    bool isValidFrame(int frame) const;

    ImageDisplayMetaData displayMetaData(int frame) const;
    float frameTime(int frame) const;
    float recommendedFrameTime(int frame) const;
    int photometric(int frame) const;
    QList<UsRegion> ultrasoundRegions(int frame) const;
    Tessal::RenderTable paletteTable(int frame) const;
    QVector<Tessal::RenderTable> voiTables(int frame, const Tessal::Window &window) const;

    // An empty result on any failure; the container stays open for the caller.
    Tessal::PixData readFrame(Tessal::Dicom::ObjectContainer *container, int frame);
    static QImage renderThumbnail(const QSize &size, const Tessal::PixData &pixels, const Tessal::Window &window,
                                  const Tessal::RenderTable &table);

    bool isVideo() const { return videoCodec() != VideoCodec::None; }
    VideoCodec videoCodec() const;

    QJsonObject imageJson(int frame, bool metaDataOnly) const;

private:
    mutable std::mutex m_displayMutex;
    QVector<QVector<Tessal::Window>> m_windows;
    VideoCodec m_videoCodec = VideoCodec::None;
};

QJsonObject imageDataJson(const DicomImageUid &uid, const Tessal::ImageMetaData &metaData);

} // namespace Nimbra::Storage
