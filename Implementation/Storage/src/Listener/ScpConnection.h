#pragma once

#include "Http/Result.h"
#include "Listener/ReceiptJournal.h"
#include "Listener/ReceivingStudy.h"
#include "Query/PacsServer.h"
#include "Threading/MethodController.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <optional>

namespace Tessal::Dicom {
class InstanceReference;
class ObjectContainer;
class ScpConnection;
} // namespace Tessal::Dicom

namespace Nimbra::Storage {

// One association another application opened to the DICOM listener, served
// on a thread of its own: the caller check, the presentation contexts, and
// every object received handed to the calling user's study context.
class ScpConnection : public QThread
{
public:
    ScpConnection(std::unique_ptr<Tessal::Dicom::ScpConnection> association,
                  std::shared_ptr<ReceivingStudies> studies, bool overLimit);
    ~ScpConnection() override;

    // Ends the command loop at its next wait; callable from any thread.
    void stop();
    // Until the association with the peer ended; what its stores still do
    // afterwards takes no place from other peers.
    bool holdsAssociation() const { return !m_overLimit && m_associationOpen.load(); }

    struct Caller
    {
        PacsServer server;
        int userId = -1;
    };
    enum class CallerCheck
    {
        Known,
        // Nobody knows the caller: rejected for good.
        Unknown,
        // The database could not answer: rejected for now.
        DatabaseUnavailable,
    };
    // Which record of which user the caller is, filled in for a known one.
    static CallerCheck checkCaller(const QString &calledAeTitle, const QString &callingAeTitle,
                                   const QString &address, Caller *caller);

protected:
    void run() override;

private:
    QString filePath();
    QString receiveFolderFile();
    bool onObjectReceived(const QString &moveOriginator, std::unique_ptr<Tessal::Dicom::ObjectContainer> container);
    bool openStudy(const Tessal::Dicom::StudyListRecord &record);
    void finishSeries();
    void finishStudy();
    void onFailure(const QString &message);
    void removeReceivedFile(const QString &path);
    bool isLeftToRetrieval(const QString &seriesUid, QList<qint64> *subscribers);
    void journalReceipt(const QString &path, const QString &seriesUid, const QString &sopInstanceUid);

    std::unique_ptr<Tessal::Dicom::ScpConnection> m_association;
    const std::shared_ptr<ReceivingStudies> m_studies;
    const bool m_overLimit;
    std::atomic<bool> m_associationOpen{true};
    Caller m_caller;
    QString m_moveOriginator;
    // The last originator asked about, and whether it is one of the user's titles.
    std::optional<QPair<QString, bool>> m_ownOriginator;
    ReceiptJournal m_journal;
    std::shared_ptr<ReceivingStudy> m_study;
    QString m_receiveFolder;
    QString m_currentSeries;
    int m_seriesObjectCount = 0;
    // The objects of the current series the listener itself is to store.
    QStringList m_journaledInstances;
    // A store was put off by a stop: the journal and its files stay.
    bool m_storeDeferred = false;
    Tessal::MethodController m_controller;
};

} // namespace Nimbra::Storage
