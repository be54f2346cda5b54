#pragma once

#include "Dicom/Network/StudyListRecord.h"
#include "Dicom/Tags/ObjectTags.h"
#include "Query/PacsServer.h"
#include "StorageWriter/StorageWriter.h"

#include <QList>
#include <QString>

#include <memory>

namespace Tessal {
class MethodController;
namespace Dicom {
class Object;
}
} // namespace Tessal

namespace Nimbra::Storage {

// What an association needs of the context that takes in one study of the
// calling user: files, objects, and the decision whether a series that ended
// is stored here or left to the retrieval that asked for it.
class ReceivingStudy
{
public:
    virtual ~ReceivingStudy() = default;

    virtual QString studyUid() const = 0;
    // Above 0 only for a personal PACS server record of the user.
    virtual int serverUserId() const = 0;
    // Empty when the context's temporary folder cannot be made.
    virtual QString nextFilePath(const QString &seriesUid) = 0;
    // True when the object was new to the study.
    virtual bool addObject(const std::shared_ptr<Tessal::Dicom::Object> &object, const Tessal::Dicom::ObjectTags &tags,
                           const QString &seriesUid) = 0;
    // Read together under the context's lock: whether a retrieval task covers
    // the series, and the event queues following it.
    virtual bool seriesRetrieval(const QString &seriesUid, QList<qint64> *subscribers) = 0;
    // A deferred series keeps its received files for the next start; failure
    // tells why a refused one was refused, refused lists the objects the
    // database refused, whether the rest was stored or not.
    virtual Writer::StoreOutcome storeSeries(const QString &seriesUid, const QList<qint64> &subscribers,
                                             Tessal::MethodController *controller, QString *failure,
                                             Writer::RefusedObjects *refused) = 0;
    // Posted only when no retrieval task covers the series.
    virtual void postSeriesFailed(const QString &seriesUid, const QString &message) = 0;
};

// Hands out the contexts of the users' studies and takes them back.
class ReceivingStudies
{
public:
    virtual ~ReceivingStudies() = default;

    // Null when the user has no task context.
    virtual std::shared_ptr<ReceivingStudy> open(int userId, const Tessal::Dicom::StudyListRecord &study,
                                                 const PacsServer &server) = 0;
    virtual void release(int userId, const std::shared_ptr<ReceivingStudy> &study) = 0;
};

} // namespace Nimbra::Storage
