#pragma once

#include "Contexts/RenderRequest.h"
#include "Http/HttpRequestController.h"
#include "Json/DicomImageUid.h"
#include "Json/ImageDisplayMetaData.h"
#include "Thread/Thread.h"
#include "Upload/UploadItem.h"

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QUrl>
#include <QVector>

#include <memory>
#include <mutex>

namespace Tessal::Dicom {
class Object;
class ObjectContainer;
}

namespace Nimbra::Storage {

class DicomSeries;
class UploadContext;

// Fills a render data context with the images of one series, or with its
// volumes: describes them, uploads what the render side requires, follows
// the series while it still grows and sets the context's final state.
class UploadThread : public Thread
{
    Q_OBJECT

public:
    // An object's container and the frames of it still to upload; the
    // container is given up once they are all delivered. The file stamp
    // stays for the render caches' keys.
    struct ContainerEntry
    {
        std::shared_ptr<Tessal::Dicom::ObjectContainer> container;
        int framesLeft = 0;
        QString fileStamp;
    };
    using ContainerTable = QHash<QString, ContainerEntry>;

    // The owner names where the series was found (see UploadSources::owner).
    UploadThread(UploadContext *context, const QList<QUrl> &targets, std::shared_ptr<DicomSeries> series,
                 const QString &owner, bool volume);
    ~UploadThread() override;

    // Only raises the stop flag; the run notices it between requests.
    void cancel();

    // One loaded batch as an item of the context; false (and logged) for a
    // uid that names no image of the series.
    static bool addLoadedImages(UploadContext *context, const QList<DicomImageUid> &loaded,
                                const QVector<ImageDisplayMetaData> &loadedData, const DicomSeries &series,
                                const UploadVolumeInfo &volume);

protected:
    void run() override;

private:
    bool uploadImages();
    bool uploadVolumes();
    void finish(bool failed, bool interrupted);
    bool sendAddRequest(const QJsonObject &description, QList<DicomImageUid> &required, int volumeIndex,
                        const QString &volumeKey, const QVector<Tessal::Window> &windows);
    bool sendUploadRequest(const DicomImageUid &uid, const QString &volumeKey, ImageDisplayMetaData *displayData,
                           QByteArray &reply);
    void takeObject(const std::shared_ptr<Tessal::Dicom::Object> &object);
    QJsonArray seriesImagesJson(const QVector<std::shared_ptr<Tessal::Dicom::Object>> &objects);
    // The source stamp of the image's bytes; empty when they have no file.
    QString imageSource(const DicomImageUid &uid) const;
    bool stopped() const;

    UploadContext *const m_context;
    const QList<QUrl> m_targets;
    std::shared_ptr<DicomSeries> m_series;
    const QString m_owner;
    const bool m_volume;
    HttpRequestController m_requestController;
    NodeConnectionContext *const m_nodeConnection;
    std::mutex m_mutex;

    RenderNodePool m_nodePool;

    QString m_forward;
    ContainerTable m_containers;
    int m_seriesObjectCount = 0;
    int m_imageObjectCount = 0;
};

} // namespace Nimbra::Storage
