/*
 * Helpers for the exchange with a render node's data context. They build request URLs with
 * forwarding and query items, post the JSON add request, judge the status of a binary upload, and
 * read the "loaded", "required" and volume parts of the replies. Every failure is logged with the
 * upload context id and reported as false, a null document or an empty list, so callers check only
 * those.
 */
#include "Upload/UploadProtocol.h"

#include "Contexts/RenderRequest.h"
#include "Json/MetadataCodecs.h"
#include "Json/ValueCodecs.h"
#include "Log/Log.h"
#include "Threading/MethodController.h"

#include <QJsonParseError>

namespace Nimbra::Storage {

const QByteArray jsonContentHeader = QByteArrayLiteral("Content-Type: application/json\r\n");
const QByteArray octetStreamHeader = QByteArrayLiteral("Content-Type: application/octet-stream\r\n");

QUrl uploadRequestUrl(const QUrl &node, const QString &path, const QueryItems &items)
{
    // Only scheme and authority come from the node; its path is replaced, and its own query is
    // kept at the front.
    QUrl url;
    url.setScheme(node.scheme());
    url.setAuthority(node.authority());
    url.setPath(path, QUrl::DecodedMode);
    // Written encoded, so JSON values keep their '&', '=', '+' and '#'.
    QString query = node.query(QUrl::FullyEncoded);
    for (const QPair<QString, QString> &item : items) {
        if (!query.isEmpty())
            query += QLatin1Char('&');
        // Each name and value is percent-encoded whole. For example, the value {"a":1} becomes
        // %7B%22a%22%3A1%7D, which StrictMode setQuery accepts unchanged.
        query += QString::fromLatin1(QUrl::toPercentEncoding(item.first) + '=' + QUrl::toPercentEncoding(item.second));
    }
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

QString forwardText(const QList<QUrl> &nodes)
{
    // The first node receives the request itself and the others travel in the forward item. For
    // nodes A, B and C, the text is the JSON array of B and C.
    if (nodes.size() < 2)
        return QString();
    QJsonArray array;
    for (int i = 1; i < nodes.size(); ++i)
        array.append(nodes.at(i).toString());
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

QueryItems forwardItems(const QString &forwardText)
{
    if (forwardText.isEmpty())
        return {};
    return {{QStringLiteral("forward"), forwardText}};
}

QString volumeKey(const QString &seriesUid, int slicesPerVolume, int volumeCount, int volumeIndex)
{
    // Placeholders are filled by number, not by call order, so the series uid fills %4. Series 1.2
    // with 20 slices, 3 volumes and index 0 gives "1.2#20x3#0".
    return QStringLiteral("%4#%1x%2#%3").arg(slicesPerVolume).arg(volumeCount).arg(volumeIndex).arg(seriesUid);
}

bool postAddRequest(qint64 contextId, const char *what, NodeConnectionContext *connection, const RenderNodePool &pool,
                    const QUrl &url, const QJsonObject &description, const Tessal::MethodController *controller,
                    QJsonObject &reply)
{
    QByteArray body;
    const int status =
        sendRenderRequest(connection, pool, url, jsonContentHeader, QJsonDocument(description).toJson(), body);
    // A status of 0 and any status from 400 up are both failures, and the body is logged with the
    // code.
    if (status == 0 || status >= 400) {
        Tessal::Log::error(QStringLiteral("UploadContext %1: failed to send %2 request, code: %3(%4)")
                               .arg(contextId)
                               .arg(QLatin1String(what))
                               .arg(status)
                               .arg(QString::fromUtf8(body)));
        return false;
    }
    // A stop that came in while the request was in flight discards the reply unread, even a
    // successful one.
    if (Tessal::MethodController::isStopped(controller))
        return false;
    const QJsonDocument document = parseUploadReply(contextId, body);
    // The reply is always overwritten; a failed parse leaves it an empty object.
    reply = document.object();
    return !document.isNull();
}

bool uploadDelivered(qint64 contextId, int status, const QByteArray &reply)
{
    if (status == 0) {
        Tessal::Log::error(QStringLiteral("UploadContext %1: failed to send upload request").arg(contextId));
        return false;
    }
    if (status >= 400) {
        Tessal::Log::error(QStringLiteral("UploadContext %1: failed to send upload request, code: %2(%3)")
                               .arg(contextId)
                               .arg(status)
                               .arg(QString::fromUtf8(reply)));
        return false;
    }
    return true;
}

QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonDocument parseUploadReply(qint64 contextId, const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        Tessal::Log::error(
            QStringLiteral("UploadContext #%1: upload request reply parsing error: %2").arg(contextId).arg(error.errorString()));
        return QJsonDocument();
    }
    if (!document.isObject()) {
        Tessal::Log::error(QStringLiteral("UploadContext #%1: json object expected in upload request reply").arg(contextId));
        return QJsonDocument();
    }
    const QJsonObject reply = document.object();
    // Absent keys pass. A present key whose value is not an array rejects the whole reply, so
    // readers can call toArray() without further checks.
    for (const char *key : {"loaded", "required"}) {
        if (reply.contains(QLatin1String(key)) && !reply.value(QLatin1String(key)).isArray()) {
            Tessal::Log::error(QStringLiteral("UploadContext #%1: array expected for '%2' in upload request reply")
                                   .arg(contextId)
                                   .arg(QLatin1String(key)));
            return QJsonDocument();
        }
    }
    return document;
}

QList<DicomImageUid> requiredImageUids(qint64 contextId, const QJsonArray &array)
{
    QList<DicomImageUid> uids;
    for (int i = 0; i < array.size(); ++i) {
        const DicomImageUid uid = DicomImageUid::fromJson(array.at(i).toObject());
        // One bad entry voids the whole list. Callers tell this apart from "nothing required" by
        // checking whether the array itself was empty.
        if (!uid.isValid()) {
            Tessal::Log::error(QStringLiteral("UploadContext #%1: invalid image uid #%2 for uploading: %3")
                                   .arg(contextId)
                                   .arg(i)
                                   .arg(QString::fromUtf8(array.at(i).isObject() ? QJsonDocument(array.at(i).toObject()).toJson()
                                                                    : QJsonDocument(QJsonArray{array.at(i)}).toJson())));
            return {};
        }
        uids.append(uid);
    }
    return uids;
}

QList<DicomImageUid> loadedImageUids(const QJsonObject &reply)
{
    QList<DicomImageUid> uids;
    // Unlike requiredImageUids, this does no validation; addLoadedImages rejects invalid uids
    // later.
    for (const QJsonValue &value : reply.value(QStringLiteral("loaded")).toArray())
        uids.append(DicomImageUid::fromJson(value.toObject()));
    return uids;
}

QVector<ImageDisplayMetaData> loadedImageDataList(const QJsonArray &array)
{
    QVector<ImageDisplayMetaData> list;
    // The reply's order is kept, because addLoadedImages pairs these entries by index with the
    // loaded uids.
    for (const QJsonValue &value : array)
        list.append(ImageDisplayMetaData::fromJson(value.toObject()));
    return list;
}

UploadVolumeInfo volumeInfoFromReply(const QString &seriesUid, int volumeIndex, const QString &volumeKey,
                                     const QJsonObject &reply, const QVector<Tessal::Window> &windows)
{
    UploadVolumeInfo info;
    info.seriesUid = seriesUid;
    // The volume index becomes the phase and the volume key the uid. Slicing, unit matrix and
    // metadata are read from the reply, and missing keys read as empty JSON.
    info.phase = volumeIndex;
    info.uid = volumeKey;
    info.slicingInfo = slicingInfoFromJson(reply.value(QStringLiteral("slicingInfo")).toObject());
    info.unitMatrix = matrix4x4FromJson(reply.value(QStringLiteral("unitMatrix")).toArray());
    info.metaData = volumeMetadataFromJson(reply.value(QStringLiteral("metaData")).toObject());
    info.windows = windows;
    return info;
}

} // namespace Nimbra::Storage
