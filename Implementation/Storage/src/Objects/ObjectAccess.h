#pragma once

#include "Http/Result.h"
#include "Query/DataSource.h"

#include <QJsonObject>
#include <QString>

#include <memory>

namespace Tessal::Dicom {
class ObjectContainer;
} // namespace Tessal::Dicom

namespace Nimbra {
class Context;
class HttpRequestController;
} // namespace Nimbra

namespace Nimbra::Storage {

class DataSourceStudy;
class Session;

// The study through the first source of the list.
Result requestStudy(const Session &session, const DataSourceList &sources, const QString &studyUid,
                    std::unique_ptr<DataSourceStudy> &study);

// One object of a study, found through the sources: a remote study or an
// import first, then the listed storages. The container is open on success.
struct OpenedObject
{
    DataSource source;
    std::shared_ptr<Context> context;
    std::unique_ptr<Tessal::Dicom::ObjectContainer> container;
    QString sopClassUid;
};
Result openDataSourceObject(const Session &session, const QString &studyUid, const QString &seriesUid,
                            const QString &objectUid, const DataSourceList &sources, OpenedObject &opened,
                            HttpRequestController *controller);

// A stored video object of the session's user; the Result carries the
// video's content type.
Result openVideoObject(const Session &session, const QString &objectUid,
                       std::unique_ptr<Tessal::Dicom::ObjectContainer> &container);

Result handleFindTags(HttpRequestController *controller, std::shared_ptr<Session> session, const QJsonObject &body,
                      const QString &studyUid, const QString &seriesUid, const QString &objectUid);
Result handleFindPdf(HttpRequestController *controller, std::shared_ptr<Session> session, const QJsonObject &body,
                     const QString &studyUid, const QString &seriesUid, const QString &objectUid);
Result handleFindReport(HttpRequestController *controller, std::shared_ptr<Session> session,
                        const QJsonObject &body, const QString &studyUid, const QString &seriesUid,
                        const QString &objectUid);

} // namespace Nimbra::Storage
