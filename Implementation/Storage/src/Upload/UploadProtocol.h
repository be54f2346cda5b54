#pragma once

#include "Contexts/RenderRequest.h"
#include "Json/DicomImageUid.h"
#include "Json/ImageDisplayMetaData.h"
#include "Upload/UploadItem.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVector>

// The storage side of the upload protocol to a render node's data context:
// request URLs, the in-process hand-off, and the readers of the replies.
namespace Tessal {
class MethodController;
}

namespace Nimbra::Storage {

using QueryItems = QList<QPair<QString, QString>>;

// The node's scheme and authority with path, and as query the node's own
// items followed by the given ones (values as plain text).
QUrl uploadRequestUrl(const QUrl &node, const QString &path, const QueryItems &items);
// The second and later nodes as an indented JSON array; empty for one node.
QString forwardText(const QList<QUrl> &nodes);
// The "forward" item when there is a forward text.
QueryItems forwardItems(const QString &forwardText);
// "<series uid>#<slices>x<volumes>#<index>"
QString volumeKey(const QString &seriesUid, int slicesPerVolume, int volumeCount, int volumeIndex);

// Posts an add request ("images" or "waveform" in its failure message) to
// the render role and reads the reply; false when it failed, was refused,
// the reply is unreadable or the controller stopped meanwhile.
bool postAddRequest(qint64 contextId, const char *what, NodeConnectionContext *connection, const RenderNodePool &pool,
                    const QUrl &url, const QJsonObject &description, const Tessal::MethodController *controller,
                    QJsonObject &reply);
// Whether the render side took an upload: a transport failure or a refusal
// leaves the item missing there, so both fail it.
bool uploadDelivered(qint64 contextId, int status, const QByteArray &reply);

extern const QByteArray jsonContentHeader;
extern const QByteArray octetStreamHeader;

// Null (and logged) when the reply is no object or "loaded" or "required"
// is there but no array.
QJsonDocument parseUploadReply(qint64 contextId, const QByteArray &body);
// Empty (and logged) at the first invalid uid.
QList<DicomImageUid> requiredImageUids(qint64 contextId, const QJsonArray &array);
QList<DicomImageUid> loadedImageUids(const QJsonObject &reply);
QVector<ImageDisplayMetaData> loadedImageDataList(const QJsonArray &array);
UploadVolumeInfo volumeInfoFromReply(const QString &seriesUid, int volumeIndex, const QString &volumeKey,
                                     const QJsonObject &reply, const QVector<Tessal::Window> &windows);

QString compactJson(const QJsonObject &object);

} // namespace Nimbra::Storage
