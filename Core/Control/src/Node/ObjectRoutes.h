#pragma once

#include "Http/ResultWithTelemetry.h"

#include <QString>

#include <memory>

namespace Nimbra {
class DataSourceWithUser;
class HttpRequestController;
class HttpRequestParser;
class HttpResponse;
}

namespace Nimbra::Control {

class Session;

// Single DICOM objects of a stored study: the objects of a series, the tags
// of one object and an object's video.
ResultWithTelemetry<HttpReply> findObjects(std::shared_ptr<Session> session, HttpRequestController *controller,
                                           const DataSourceWithUser &source, QString studyUid, QString seriesUid,
                                           qint64 eventQueue);
ResultWithTelemetry<HttpReply> findObjectTags(std::shared_ptr<Session> session, HttpRequestController *controller,
                                              const DataSourceWithUser &source, QString studyUid, QString seriesUid,
                                              QString objectUid);
ResultWithTelemetry<void> downloadVideo(std::shared_ptr<Session> session, HttpRequestParser &request,
                                        HttpResponse &response, QString studyUid, QString seriesUid,
                                        QString objectUid);

} // namespace Nimbra::Control
