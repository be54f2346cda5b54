#pragma once

#include "Http/Result.h"
#include "Json/StudyInfo.h"
#include "Query/DataSource.h"
#include "Sessions/StorageSession.h"
#include "StorageModel/SeriesRecord.h"

#include <QJsonArray>
#include <QString>
#include <QTimeZone>
#include <QVector>

#include <memory>

namespace Tessal::Dicom {
class TagQuery;
}

namespace Nimbra {
class HttpRequestController;
}

namespace Nimbra::Storage {

// One study as one data source holds it. eventsFollow tells the caller that
// the request's event queue now follows the source's changes.
struct SourceStudyEntry
{
    DataSource dataSource;
    StudyInfo study;
    QVector<SeriesRecord> series;
    bool eventsFollow = false;
};

// The request's sources; none stands for the user's own storage, so a
// session without a user has nothing to search.
DataSourceList searchDataSources(const Session &session, const DataSourceList &sources);

// The study JSON of the lookups: the study as the session may see it from
// that source, with the source.
QJsonObject sourceStudyJson(const Session &session, const StudyInfo &study, const DataSource &source);

// The user's studies that match, those of the session's running imports
// first; a study both stored and imported is listed once, as imported. The
// result is the study query's, also when the array holds only imports.
Result findStudies(const UserSession &session, const Tessal::Dicom::TagQuery &filter, const QTimeZone &zone,
                   QJsonArray &studies);
// One study of the session's imports or of the user's storage, with its
// source.
Result findStudy(const UserSession &session, const QString &studyUid);
// The study with its series in each source that holds it; stops at the
// first source the session may not use.
Result findSeries(const Session &session, const QString &studyUid, const DataSourceList &sources,
                  QVector<SourceStudyEntry> &entries);
// The objects ({"uid", "class"}) of a series in the first source that has
// them: running imports and remote studies before the user's storage.
Result findObjects(const Session &session, const QString &studyUid, const QString &seriesUid,
                   const DataSourceList &sources, DataSource &source, QJsonArray &objects, bool &eventsFollow,
                   HttpRequestController *controller);

// The series of all entries, each Series Instance UID once, in entry order.
QJsonArray mergedSeriesJson(const QVector<SourceStudyEntry> &entries);

} // namespace Nimbra::Storage
