/*
 * Registers the render role's data-context routes: creating and closing a per-page data context,
 * and uploading image series, pixel data, volumes, volume slices, waveforms and waveform samples
 * into it. Announcement routes parse a JSON list of uids with metadata and optional source stamps,
 * and hand the three parallel lists to the context. The context reports which uids are loaded and
 * which still need data. Byte-upload routes then deliver the missing pieces, and each reply lists
 * loaded and required uids, plus volume geometry once a volume has no slices outstanding.
 */
#include "Render/DataContextRoutes.h"

#include "Http/HttpRoute.h"
#include "Json/JsonArguments.h"
#include "Json/MetadataCodecs.h"
#include "Json/ValueCodecs.h"
#include "Json/WaveformCodec.h"
#include "Log/Log.h"
#include "Render/ContextKind.h"
#include "Render/DataContextArgument.h"
#include "Render/PageContext.h"
#include "Render/RenderDataContext.h"
#include "Render/RequestProcessor.h"
#include "Render/SessionArgument.h"
#include "Render/VolumeModel.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace Nimbra::Render {

namespace {

Result createDataContext(std::shared_ptr<Session> session, qint64 id, qint64 pageContextId)
{
    const std::shared_ptr<PageContext> pageContext = PageContext::find(pageContextId);
    // A missing page context is answered as an internal error, since only the owning session
    // should hold its id; a page context owned by another session gives 403.
    if (!pageContext)
        return Result::internalError("page context not found");
    if (pageContext->ownerId() != session->id())
        return Result::forbidden("foreign session page context");
    // Creation fails when the id is already taken, which is reported as 400.
    if (!RenderDataContext::create(id, pageContext))
        return Result::badRequest("data context with such id already exists");
    return Result::created();
}

Result closeDataContext(std::shared_ptr<Session> session, qint64 id)
{
    return closeSessionContext<RenderDataContext>(id, session->id(), "data context doesn't exists",
                                                  "foreign session data context");
}

template <typename Uid>
QJsonArray uidArray(const QList<Uid> &uids)
{
    QJsonArray array;
    for (const Uid &uid : uids)
        array.append(uid.toJson());
    return array;
}

// Empty lists are left out of the reply instead of being sent as empty arrays.
template <typename Uid>
void insertUids(QJsonObject &reply, const QList<Uid> &loaded, const QList<Uid> &required)
{
    if (!loaded.isEmpty())
        reply.insert(QStringLiteral("loaded"), uidArray(loaded));
    if (!required.isEmpty())
        reply.insert(QStringLiteral("required"), uidArray(required));
}

// A cache key part: hex digits only, of a digest's length at most.
QString sourceStamp(const QJsonObject &item)
{
    // The pattern is compiled once; it accepts only 1 to 64 lowercase hex digits, and anything
    // else, including a missing key, gives an empty stamp.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{1,64}$"));
    const QString source = item.value(QLatin1String("source")).toString();
    return pattern.match(source).hasMatch() ? source : QString();
}

template <typename Uid, typename MetaData>
AnnouncedList<Uid, MetaData> readAnnouncedList(const QJsonValue &value, const char *kind,
                                              MetaData (*readMetaData)(const QJsonObject &))
{
    AnnouncedList<Uid, MetaData> list;
    const QJsonArray entries = value.toArray();
    // Bad entries are logged with their input index and skipped, and uids, metaDatas and sources
    // are appended together, so the three lists keep equal length and index i means the same entry
    // in each.
    for (int i = 0; i < entries.size(); ++i) {
        const QJsonObject entry = entries.at(i).toObject();
        const Uid uid = Uid::fromJson(entry.value(QLatin1String("uid")).toObject());
        if (!uid.isValid()) {
            Tessal::Log::error(QStringLiteral("invalid or absent %1 uid #%2").arg(QLatin1String(kind)).arg(i));
            continue;
        }
        if (!entry.contains(QLatin1String("data"))) {
            Tessal::Log::error(QStringLiteral("no metadata for %1 #%2").arg(QLatin1String(kind)).arg(i));
            continue;
        }
        list.uids.append(uid);
        // A "data" value that is not an object becomes an empty object, which the metadata reader
        // receives as is.
        list.metaDatas.append(readMetaData(entry.value(QLatin1String("data")).toObject()));
        list.sources.append(sourceStamp(entry));
    }
    return list;
}

Result waveformUpload(std::shared_ptr<RenderDataContext> dataContext, QJsonObject body)
{
    const WaveformList waveforms = readWaveformList(body.value(QLatin1String("waveforms")));
    // A non-array value, or one whose entries all failed, leaves uids empty and gives 400.
    if (waveforms.uids.isEmpty())
        return Result::badRequest("invalid or absent waveforms list");
    QList<DicomWaveformUid> loaded;
    QList<DicomWaveformUid> required;
    dataContext->addWaveforms(waveforms.uids, waveforms.metaDatas, waveforms.sources, loaded, required);
    return Result::ok(waveformUploadReply(loaded, required));
}

Result samplesUpload(std::shared_ptr<RenderDataContext> dataContext, QByteArray body, DicomWaveformUid uid,
                     Tessal::WaveformMetaData groupInfo)
{
    if (!dataContext->setWaveformSamples(uid, groupInfo, body))
        return Result::badRequest("samples waveform not found or invalid samples");
    // Only the uploaded uid is reported as loaded, with no required list.
    return Result::ok(waveformUploadReply({uid}, {}));
}

Result seriesUpload(std::shared_ptr<RenderDataContext> dataContext, QJsonObject body)
{
    const ImageList images = readImageList(body.value(QLatin1String("images")));
    if (images.uids.isEmpty())
        return Result::badRequest("invalid or absent image list");
    QList<DicomImageUid> loaded;
    QList<DicomImageUid> required;
    dataContext->addImages(images.uids, images.metaDatas, images.sources, loaded, required);
    // Descriptions are produced only for the images that are already loaded.
    return Result::ok(uploadReply(loaded, required, dataContext->imageDescriptions(loaded)));
}

Result pixdataUpload(std::shared_ptr<RenderDataContext> dataContext, QByteArray body, DicomImageUid uid, QString data)
{
    // The "data" query item carries JSON text; text that does not parse gives an empty object, and
    // setImagePixels then decides whether that is acceptable.
    const QJsonObject description = QJsonDocument::fromJson(data.toUtf8()).object();
    if (!dataContext->setImagePixels(uid, imageMetadataFromJson(description), description, body))
        return Result::badRequest("pixdata image not found or invalid pixdata");
    return Result::ok(uploadReply({uid}, {}, QJsonArray()));
}

Result volumeReply(const std::shared_ptr<RenderDataContext> &dataContext, const QString &uid, const Result &result,
                   const QList<DicomImageUid> &loaded, const QList<DicomImageUid> &required)
{
    if (result.isError())
        return result;
    std::shared_ptr<VolumeModel> model;
    // The volume model is looked up only when no slices are still required, so geometry appears in
    // the reply once the volume is complete.
    if (required.isEmpty())
        model = dataContext->volumeModel(uid);
    return Result::ok(uploadReply(loaded, required, QJsonArray(), model.get()));
}

Result volumeUpload(std::shared_ptr<RenderDataContext> dataContext, QJsonObject body)
{
    const ImageList images = readImageList(body.value(QLatin1String("images")));
    if (images.uids.isEmpty())
        return Result::badRequest("invalid or absent image list");
    if (!body.contains(QLatin1String("uid")))
        return Result::badRequest("no volume uid");
    const QJsonValue value = body.value(QLatin1String("uid"));
    // An object uid is serialised compactly so the same object always gives the same key, for
    // example {"a":1}; a string is used as is, and any other type gives empty and then 400.
    const QString uid = value.isObject()
                            ? QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact))
                            : value.isString() ? value.toString() : QString();
    if (uid.isEmpty())
        return Result::badRequest(QStringLiteral("invalid volume uid: %1").arg(uid));
    QList<DicomImageUid> loaded;
    QList<DicomImageUid> required;
    const Result result =
        dataContext->addVolume(uid, sourceStamp(body), images.uids, images.metaDatas, images.sources, loaded, required);
    return volumeReply(dataContext, uid, result, loaded, required);
}

Result sliceUpload(std::shared_ptr<RenderDataContext> dataContext, QByteArray body, DicomImageUid uid, QString volume)
{
    if (volume.isEmpty())
        return Result::badRequest("no volume uid specified or invalid volume uid");
    QList<DicomImageUid> loaded;
    QList<DicomImageUid> required;
    // Each slice upload reports the volume's loaded and required lists, so the last slice's reply
    // carries the volume geometry.
    const Result result = dataContext->addVolumeSlice(volume, uid, body, loaded, required);
    return volumeReply(dataContext, volume, result, loaded, required);
}

} // namespace

ImageList readImageList(const QJsonValue &value)
{
    return readAnnouncedList<DicomImageUid>(value, "image", &imageMetadataFromJson);
}

WaveformList readWaveformList(const QJsonValue &value)
{
    return readAnnouncedList<DicomWaveformUid>(value, "waveform", &waveformMetadataFromJson);
}

QJsonObject uploadReply(const QList<DicomImageUid> &loaded, const QList<DicomImageUid> &required,
                        const QJsonArray &loadedImageData, const VolumeModel *volume)
{
    QJsonObject reply;
    insertUids(reply, loaded, required);
    if (!loaded.isEmpty() && !loadedImageData.isEmpty())
        reply.insert(QStringLiteral("loadedImageData"), loadedImageData);
    // Volume metadata, slicing info and unit matrix are sent only when a model is given.
    if (volume) {
        reply.insert(QStringLiteral("metaData"), volumeMetadataToJson(volume->metaData()));
        reply.insert(QStringLiteral("slicingInfo"), slicingInfoToJson(volume->slicingInfo(), true));
        reply.insert(QStringLiteral("unitMatrix"), matrix4x4ToJson(volume->unitMatrix()));
    }
    return reply;
}

QJsonObject waveformUploadReply(const QList<DicomWaveformUid> &loaded, const QList<DicomWaveformUid> &required)
{
    QJsonObject reply;
    insertUids(reply, loaded, required);
    return reply;
}

void registerDataContextRoutes()
{
    // These routes are added to the render route tree; handlers that take a data context get it
    // from the "id" query item, which gives 400 or 404 before the handler runs.
    HttpRoute(&routeTree(), QStringLiteral("/dataContext/create?id&pageContext")).add(Http::Get, createDataContext);
    HttpRoute(&routeTree(), QStringLiteral("/dataContext/close?id")).add(Http::Get, closeDataContext);
    HttpRoute(&routeTree(), QStringLiteral("/dataContext/add/series")).add(Http::Post, seriesUpload);
    HttpRoute(&routeTree(), QStringLiteral("/dataContext/upload/pixdata?uid&data=")).add(Http::Post, pixdataUpload);
    HttpRoute(&routeTree(), QStringLiteral("/dataContext/add/volume")).add(Http::Post, volumeUpload);
    HttpRoute(&routeTree(), QStringLiteral("/dataContext/upload/slice?uid&volume")).add(Http::Post, sliceUpload);
    HttpRoute(&routeTree(), QStringLiteral("/dataContext/add/waveform")).add(Http::Post, waveformUpload);
    HttpRoute(&routeTree(), QStringLiteral("/dataContext/upload/samples?uid&data=")).add(Http::Post, samplesUpload);
}

} // namespace Nimbra::Render
