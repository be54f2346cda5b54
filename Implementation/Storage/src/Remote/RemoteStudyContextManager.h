#pragma once

#include "Context/ContextManager.h"
#include "Dicom/Network/ConnectionParameters.h"

#include <QEvent>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QVector>

#include <memory>

namespace Tessal::Dicom {
class Object;
struct StudyListRecord;
} // namespace Tessal::Dicom

namespace Nimbra {
class PacsServer;
}

namespace Nimbra::Storage {

class RemoteStudyContext;
struct SeriesRecord;

// Asks the manager's thread to give up the hold that ended store requests
// had on a context.
class RemoveRemoteStudyContextEvent final : public QEvent
{
public:
    static constexpr QEvent::Type eventType = QEvent::Type(1000);

    explicit RemoveRemoteStudyContextEvent(std::shared_ptr<RemoteStudyContext> context)
        : QEvent(eventType)
        , m_context(std::move(context))
    {
    }

    const std::shared_ptr<RemoteStudyContext> &context() const { return m_context; }

private:
    std::shared_ptr<RemoteStudyContext> m_context;
};

// The remote study contexts, one per user, study and PACS server: a second
// opening of the same study hands out the same context with one more use.
class RemoteStudyContextManager final : public QObject, public ContextManager
{
public:
    RemoteStudyContextManager();
    ~RemoteStudyContextManager() override;

    static std::unique_ptr<ContextManager> create();
    static RemoteStudyContextManager *instance();

    // One more use of the context for the key, made (and filled with what
    // the user has stored of the study) when there is none.
    static std::shared_ptr<RemoteStudyContext> getOrCreate(int studyUserId,
                                                           const Tessal::Dicom::StudyListRecord &record,
                                                           const PacsServer &server, int serverUserId, int userId,
                                                           bool *created);
    static bool registerStudyContext(const std::shared_ptr<RemoteStudyContext> &context);
    // The contexts of the user's study, one per PACS server; none being destroyed.
    static QVector<std::shared_ptr<RemoteStudyContext>> contextsOfStudy(int userId, const QString &studyUid);

    void onRemove(const std::shared_ptr<Context> &context) override;
    bool event(QEvent *event) override;

private:
    using ServerIds = QVector<QPair<Tessal::Dicom::ConnectionParameters, qint64>>;

    // The caller holds mutex().
    qint64 indexedId(int userId, const QString &studyUid, const Tessal::Dicom::ConnectionParameters &server) const;
    void index(int userId, const QString &studyUid, const Tessal::Dicom::ConnectionParameters &server, qint64 id);

    QHash<int, QHash<QString, ServerIds>> m_index;
};

// What the capture and removal routes tell the remote study contexts of a
// user's study.
void addCapturedObjectToRemoteStudies(int userId, const QString &studyUid, const SeriesRecord &record,
                                      const std::shared_ptr<Tessal::Dicom::Object> &object, bool markComplete);
void markRemoteSeriesNotStored(int userId, const QString &studyUid, const QString &seriesUid);
void markRemoteStudyNotStored(int userId, const QString &studyUid);
// One use less in the manager, for a route that held one.
bool releaseRemoteStudyContext(const std::shared_ptr<RemoteStudyContext> &context);

} // namespace Nimbra::Storage
