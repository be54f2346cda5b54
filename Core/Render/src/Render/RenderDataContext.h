#pragma once

#include "Context/Context.h"

#include "Dicom/Model/Waveform/WaveformMetaData.h"
#include "Json/DicomImageUid.h"
#include "Json/DicomWaveformUid.h"
#include "Http/Result.h"
#include "Imaging/2D/ImageMetaData.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

namespace Nimbra {

class ContextManager;
class VolumeModel;
class VolumeLoadingContext;
class VolumeModelContext;

namespace Render {
class Image;
class PageContext;
class Waveform;
}

namespace Implementation::Render {
class Image;
class Waveform;
}

// What the storage role uploaded for one browser page; the render contexts
// that draw its views hang below it and find it again by id.
class RenderDataContext : public Context
{
public:
    RenderDataContext(qint64 id, const std::shared_ptr<Render::PageContext> &pageContext);

    static QString contextTypeName() { return QStringLiteral("RenderDataContext"); }
    static std::unique_ptr<ContextManager> createManager();

    // Null when the id is taken or the page context has left its manager.
    static std::shared_ptr<RenderDataContext> create(qint64 id, const std::shared_ptr<Render::PageContext> &pageContext);
    static std::shared_ptr<RenderDataContext> find(qint64 id);
    static bool release(qint64 id);

    // Sorts the announced images into those whose pixels are here or in the
    // object cache and those that must be uploaded. Sources are the storage
    // role's stamps of owner and file, index-aligned; an image without one
    // shares no cached pixels.
    bool addImages(const QList<DicomImageUid> &uids, const QList<Tessal::ImageMetaData> &metaDatas,
                   const QStringList &sources, QList<DicomImageUid> &loaded, QList<DicomImageUid> &required);
    // An image never announced is created from a valid metaData.
    bool setImagePixels(const DicomImageUid &uid, const Tessal::ImageMetaData &metaData, const QJsonObject &description,
                        const QByteArray &bytes);
    std::shared_ptr<Render::Image> image(const DicomImageUid &uid) const;
    // One description per uid; an empty object for a uid without an image.
    QJsonArray imageDescriptions(const QList<DicomImageUid> &uids) const;

    // As addImages and setImagePixels; samples always go to the cache.
    bool addWaveforms(const QList<DicomWaveformUid> &uids, const QList<Tessal::WaveformMetaData> &groupInfos,
                      const QStringList &sources, QList<DicomWaveformUid> &loaded,
                      QList<DicomWaveformUid> &required);
    bool setWaveformSamples(const DicomWaveformUid &uid, const Tessal::WaveformMetaData &groupInfo,
                            const QByteArray &bytes);
    std::shared_ptr<Render::Waveform> waveform(const DicomWaveformUid &uid) const;

    // Announces a volume and its slices in order: loaded gets the slices that
    // need no upload, required at most the one next slice to upload. The
    // source (the storage role's stamp of owner and slice files) keys the
    // cached volume; without one the volume is built for this context alone.
    Result addVolume(const QString &uid, const QString &source, const QList<DicomImageUid> &sliceUids,
                     const QList<Tessal::ImageMetaData> &sliceMetaDatas, const QStringList &sliceSources,
                     QList<DicomImageUid> &loaded, QList<DicomImageUid> &required);
    // Only the slice the last reply required is taken.
    Result addVolumeSlice(const QString &uid, const DicomImageUid &sliceUid, const QByteArray &bytes,
                          QList<DicomImageUid> &loaded, QList<DicomImageUid> &required);
    // Null until the volume is finished.
    std::shared_ptr<VolumeModel> volumeModel(const QString &uid) const;

private:
    using VolumeContextPointer = std::shared_ptr<VolumeModelContext>;
    // With the mutex held: names the next slice, or finishes the volume.
    Result reportProgress(const QString &uid, VolumeModelContext &context, QList<DicomImageUid> &required);
    // Without the mutex: builds the volume and pulls in the cached slices.
    Result startLoading(VolumeModelContext &context, VolumeLoadingContext &loading, QList<DicomImageUid> &loaded);

    using WaveformPointer = std::shared_ptr<Implementation::Render::Waveform>;
    using ImagePointer = std::shared_ptr<Implementation::Render::Image>;

    // Guards the tables; taken before the object cache's mutex.
    mutable std::mutex m_dataMutex;
    // Keyed by "{uid,frame}".
    QHash<QString, ImagePointer> m_images;
    // Keyed by "{uid,number}".
    QHash<QString, WaveformPointer> m_waveforms;
    // Keyed by the volume uid.
    QHash<QString, VolumeContextPointer> m_volumes;
};

} // namespace Nimbra
