#pragma once

#include "Http/Result.h"
#include "StorageDatabase/StudyRecord.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <memory>

namespace Tessal {
class MethodController;
namespace Dicom {
class Object;
}
} // namespace Tessal

namespace Nimbra {
class DatabaseConnection;
}

namespace Nimbra::Storage {

class DicomSeries;
class DicomStudy;
class DicomStudyList;

} // namespace Nimbra::Storage

// Puts gathered studies into the storage tree and tables, every row of one
// call in one transaction. The calls that commit on their own follow an
// acknowledgement: their transaction runs again, without a bound, after a
// conflict or while the database is away, until it commits or the
// controller (or the server) stops.
// Files placed by a call are removed again whenever the call ends without
// its commit, and by the next start's recovery when the process dies first.
namespace Nimbra::Storage::Writer {

// How a store that follows an acknowledgement ended: its rows committed, put
// off by a stop (its input is to be kept for a later run), or refused by
// the storage's own rules.
enum class StoreOutcome
{
    Stored,
    Deferred,
    Refused,
};
StoreOutcome outcomeOf(const Result &result);

// An acknowledged object the database refused for good, and why.
struct RefusedObject
{
    QString sopInstanceUid;
    QString reason;
};
using RefusedObjects = QVector<RefusedObject>;

using SeriesList = QVector<std::shared_ptr<DicomSeries>>;
using ObjectList = QVector<std::shared_ptr<Tessal::Dicom::Object>>;

// The browser import's store, whose answer follows it: it waits out
// conflicts, but answers "databaseError" with nothing kept while the
// database takes no writes or cannot be reached.
Result storeStudyList(DicomStudyList &list, int userId, QHash<QString, std::shared_ptr<DicomStudy>> *newStudies,
                      QHash<QString, std::shared_ptr<DicomSeries>> *newSeries,
                      Tessal::MethodController *controller);
// Created when the study row is new; commits and marks the series stored.
// The objects were acknowledged: when the database refuses them together
// for good, each is stored on its own and only those it refuses are left
// out, listed in refused. Refused only when none could be stored.
Result storeSeriesList(DicomStudy &study, const SeriesList &series, Tessal::MethodController *controller,
                       RefusedObjects *refused = nullptr);
// On the caller's transaction; neither commits nor marks anything stored.
Result storeSeriesInTransaction(DatabaseConnection &connection, DicomStudy &study, const SeriesList &series,
                                Tessal::MethodController *controller);
Result storeStudy(DatabaseConnection &connection, int userId, DicomStudy &study, const SeriesList &series,
                  SeriesList *createdSeries, Tessal::MethodController *controller);
// imageCount is raised by the frames stored.
Result storeSeries(DatabaseConnection &connection, int userId, const StudyLocation &location, DicomSeries &series,
                   ObjectList *storedObjects, int *imageCount, Tessal::MethodController *controller);

} // namespace Nimbra::Storage::Writer
