#pragma once

#include <QJsonObject>
#include <QString>

#include <memory>

namespace Nimbra {
class HttpResponse;
}

namespace Nimbra::Storage {

class Session;

// The name with the characters file systems refuse replaced by "_"; "."
// and ".." become "_" and "__".
QString safeFileName(const QString &name);

// The configured response rules, applied to a reply this role streams
// itself.
void applyResponseRules(HttpResponse &response);

// Streams the study's files as a zip archive (HTTP/1.0, no length: the
// archive ends with the connection).
void handleDownloadStudy(std::shared_ptr<Session> session, const QJsonObject &body, HttpResponse &response,
                         const QString &studyUid, const QString &name);
// One byte range of a stored video object's stream.
void handleDownloadVideo(std::shared_ptr<Session> session, HttpResponse &response, const QString &objectUid,
                         qint64 start, qint64 end);

} // namespace Nimbra::Storage
