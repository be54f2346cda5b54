/*
 * Backs the DICOM listener's receiving studies with the users' remote study contexts. open asks
 * the user task context manager for a context of the study and wraps it; most wrapper methods pass
 * straight through to that context. release unwraps the study and hands its context back to the
 * manager. receivingStudies gives the listener a new factory of this kind.
 */
#include "Listener/ReceivedStudies.h"

#include "Contexts/UserTaskContextManager.h"
#include "Remote/RemoteStudyContext.h"
#include "StorageModel/DicomStudy.h"

namespace Nimbra::Storage {

namespace {

// A remote study context of the calling user, as C-GET and C-MOVE
// retrievals fill it.
class RemoteReceivingStudy final : public ReceivingStudy
{
public:
    explicit RemoteReceivingStudy(std::shared_ptr<RemoteStudyContext> context)
        : m_context(std::move(context))
    {
    }

    const std::shared_ptr<RemoteStudyContext> &context() const { return m_context; }

    QString studyUid() const override { return m_context->study()->uid(); }
    int serverUserId() const override { return m_context->serverUserId(); }
    QString nextFilePath(const QString &seriesUid) override { return m_context->retrievedFilePath(seriesUid); }
    bool addObject(const std::shared_ptr<Tessal::Dicom::Object> &object, const Tessal::Dicom::ObjectTags &tags,
                   const QString &seriesUid) override
    {
        return m_context->addRetrievedObject(seriesUid, object, tags);
    }
    bool seriesRetrieval(const QString &seriesUid, QList<qint64> *subscribers) override
    {
        return m_context->seriesRetrieval(seriesUid, subscribers);
    }
    Writer::StoreOutcome storeSeries(const QString &seriesUid, const QList<qint64> &subscribers,
                                     Tessal::MethodController *controller, QString *failure,
                                     Writer::RefusedObjects *refused) override
    {
        const Writer::StoreOutcome outcome =
            m_context->storeStudy(seriesUid, subscribers, controller, failure, refused);
        // Only a deferred outcome keeps the series' received files, so they are there for the next
        // start.
        if (outcome == Writer::StoreOutcome::Deferred)
            m_context->keepReceivedFiles(seriesUid);
        return outcome;
    }
    void postSeriesFailed(const QString &seriesUid, const QString &message) override
    {
        QList<qint64> subscribers;
        // Failure is posted only when no retrieval task covers the series. It goes to the
        // subscriber list filled by this same call.
        if (!m_context->seriesRetrieval(seriesUid, &subscribers))
            m_context->postSeriesStatus(subscribers, seriesUid, QStringLiteral("failed"), message);
    }

private:
    const std::shared_ptr<RemoteStudyContext> m_context;
};

class RemoteReceivingStudies final : public ReceivingStudies
{
public:
    std::shared_ptr<ReceivingStudy> open(int userId, const Tessal::Dicom::StudyListRecord &study,
                                         const PacsServer &server) override
    {
        std::shared_ptr<RemoteStudyContext> context =
            UserTaskContextManager::createRemoteStudyContext(userId, study, server);
        // A user without a task context gets null rather than a wrapper around nothing.
        if (!context)
            return nullptr;
        return std::make_shared<RemoteReceivingStudy>(std::move(context));
    }

    void release(int userId, const std::shared_ptr<ReceivingStudy> &study) override
    {
        // A study that this factory's open did not make is ignored, and nothing is released.
        if (const auto *remote = dynamic_cast<const RemoteReceivingStudy *>(study.get()))
            UserTaskContextManager::releaseRemoteStudyContext(userId, remote->context());
    }
};

} // namespace

// The factory has no members of its own, so each call's result depends only on the user task
// context manager.
std::shared_ptr<ReceivingStudies> receivingStudies() { return std::make_shared<RemoteReceivingStudies>(); }

} // namespace Nimbra::Storage
