/*
 * Serves one DICOM association on its own thread. run() turns the peer away when the listener is
 * over its association limit, when the database takes no writes, or when checkCaller finds no
 * server record for it. Otherwise it accepts the verification and storage contexts and runs the
 * command loop, whose store callbacks drive filePath and onObjectReceived. Each object first lands
 * in a per-connection temporary folder or at the open study's next path. It is then moved into the
 * study that ReceivingStudies opens for its Study UID and counted in the current series. A change
 * of series or study, the end of the association or a failure stores the series through
 * finishSeries and releases the study through finishStudy, while objects the listener stores
 * itself are recorded in a receipt journal that is removed at the end unless a stop deferred a
 * store.
 */
#include "Listener/ScpConnection.h"

#include "Control/PacsServerTable.h"
#include "Database/WriteTransaction.h"
#include "Dicom/BackendImplementation.h"
#include "Dicom/DicomTagReader.h"
#include "Dicom/Model/DicomObject.h"
#include "Dicom/Network/DicomIdentifiers.h"
#include "Dicom/Network/ScpConnection.h"
#include "Dicom/ObjectContainer.h"
#include "Dicom/ObjectFile.h"
#include "Log/Log.h"
#include "Settings/FreeSpaceReserve.h"
#include "Settings/StorageSettings.h"
#include "StorageDatabase/ScuTable.h"
#include "StorageDatabase/UserPacsServerTable.h"
#include "StorageModel/DicomObjectFactory.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace Nimbra::Storage {

namespace {

// Accepted as its own abstract syntax in run(), apart from the storage contexts, so a peer can
// check the connection without storing anything.
const QString verificationSopClass = QStringLiteral("1.2.840.10008.1.1");
const QString defaultCharset = QStringLiteral("default");
// The connection mode checkCaller favours: a record with this mode whose host is the peer address
// is matched first.
const int retrieveModeMove = 0;

// Process-wide and atomic because every connection runs on its own thread. Joined with the current
// seconds, the folder counter keeps folder names apart, and the file counter keeps file names from
// repeating across all connections.
std::atomic<qint64> receiveFolderCounter{1};
std::atomic<qint64> receivedFileCounter{1};

// The four UIDs an object needs before it can be placed; an empty or non-UID value fails isUsable.
struct ObjectUids
{
    QString sopInstance;
    QString sopClass;
    QString series;
    QString study;
};

// Aggregate initialisation fills the fields in declaration order, so the tags must stay in the
// order instance, class, series, study.
ObjectUids readUids(const Tessal::Dicom::DicomTagReader &reader)
{
    return {reader.readTagString({0x0008, 0x0018}), reader.readTagString({0x0008, 0x0016}),
            reader.readTagString({0x0020, 0x000E}), reader.readTagString({0x0020, 0x000D})};
}

// Whether a turned-away caller gets its line: at most one a minute, however
// many peers keep trying while the database takes no writes.
bool timeForWritesRefusedLine()
{
    // Shared by every connection thread; 0 means no line was written yet, so the first refusal
    // logs.
    static std::atomic<std::int64_t> lastLine{0};
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    std::int64_t last = lastLine.load();
    // On a lost race, compare_exchange_weak reloads last with the winner's time, so the loop ends
    // and this caller stays silent; a spurious failure just retries. Example: with the last line
    // at 10000 ms, now 65000 gives 55000 < 60000 and false, while at 70000 the exchange stores
    // 70000 and returns true.
    while (last == 0 || now - last >= 60000) {
        if (lastLine.compare_exchange_weak(last, now))
            return true;
    }
    return false;
}

// Study and Series UIDs name folders and files further on, so one that is
// no DICOM UID counts as missing.
bool isUsable(const ObjectUids &uids)
{
    return !uids.sopInstance.isEmpty() && !uids.sopClass.isEmpty() && Tessal::Dicom::isDicomUid(uids.series)
        && Tessal::Dicom::isDicomUid(uids.study);
}

} // namespace

// overLimit only takes effect in run(), which then rejects at once, and in holdsAssociation, which
// then never counts this connection.
ScpConnection::ScpConnection(std::unique_ptr<Tessal::Dicom::ScpConnection> association,
                             std::shared_ptr<ReceivingStudies> studies, bool overLimit)
    : m_association(std::move(association))
    , m_studies(std::move(studies))
    , m_overLimit(overLimit)
{
}

// The thread has ended: run() gave its study and its folder back on every path.
ScpConnection::~ScpConnection() = default;

void ScpConnection::stop()
{
    // Cancels work running under m_controller, which tag loading and series stores receive, before
    // the association's command loop is told to end.
    m_controller.stopMethod();
    m_association->stop();
}

// Both findPacsServers and findScu are given userId to fill, so the value handed back is the one
// the later look-up left.
ScpConnection::CallerCheck ScpConnection::checkCaller(const QString &calledAeTitle, const QString &callingAeTitle,
                                                      const QString &address, Caller *caller)
{
    // A failed look-up says nothing about the caller.
    const auto unanswered = [](const Result &result) { return result.isError() && result.kind != Result::NotFound; };
    // Records known for this pair of titles; userId is filled by the same look-up.
    QVector<PacsServer> candidates;
    int userId = -1;
    if (unanswered(Database::findPacsServers(calledAeTitle, callingAeTitle, &candidates, &userId)))
        return CallerCheck::DatabaseUnavailable;

    // True for a record in move mode whose host is exactly the peer's address string.
    const auto movesFromCaller = [&address](const PacsServer &server) {
        const Tessal::Dicom::ConnectionParameters parameters = server.connectionParameters();
        return parameters.mode == retrieveModeMove && parameters.host == address;
    };
    // Without such a record, the called title must be a known SCU: a NotFound there makes the
    // caller Unknown, and any other error makes it DatabaseUnavailable. For the default SCU,
    // records found by the calling title alone join the candidates.
    if (std::none_of(candidates.cbegin(), candidates.cend(), movesFromCaller)) {
        bool isDefault = false;
        const Result scu = Database::findScu(calledAeTitle, &userId, &isDefault);
        if (unanswered(scu))
            return CallerCheck::DatabaseUnavailable;
        if (scu.isError())
            return CallerCheck::Unknown;
        if (isDefault) {
            QList<PacsServer> common;
            const Result found = Control::Database::findPacsServerByAeTitle(callingAeTitle, common);
            if (unanswered(found))
                return CallerCheck::DatabaseUnavailable;
            for (const PacsServer &server : qAsConst(common))
                candidates.append(server);
        }
    }
    // A caller that only names a user's SCU title matches no record of that
    // user: it is refused like a stranger, since nothing it sent would ever
    // be stored.
    if (candidates.isEmpty())
        return CallerCheck::Unknown;

    // The sort is stable, so move-mode records come first while each group keeps the order the
    // look-ups returned.
    std::stable_sort(candidates.begin(), candidates.end(), [](const PacsServer &a, const PacsServer &b) {
        return a.connectionParameters().mode == retrieveModeMove && b.connectionParameters().mode != retrieveModeMove;
    });
    int chosen = 0;
    bool found = false;
    // Every candidate gets the called title as its SCU title. The first whose host equals the peer
    // address wins, else index 0. Example: [A get at host X, B move at host Y] sorts to [B, A]; a
    // peer at Y gets B, and a peer at Z also gets B, at index 0.
    for (int i = 0; i < candidates.size(); ++i) {
        candidates[i].setScuAeTitle(calledAeTitle);
        if (!found && candidates[i].connectionParameters().host == address) {
            chosen = i;
            found = true;
        }
    }
    caller->server = candidates.at(chosen);
    caller->userId = userId;
    return CallerCheck::Known;
}

void ScpConnection::run()
{
    const QString called = m_association->calledAeTitle();
    const QString calling = m_association->callingAeTitle();
    const QString address = m_association->peerAddress();
    // Checked before the write state and the caller look-up, so an over-limit peer causes no
    // database query and holds no study or folder.
    if (m_overLimit) {
        m_association->rejectAssociationLocalLimitExceeded();
        Tessal::Log::warning(QStringLiteral("dicom connection refused, too many associations (Calling AE=%1, "
                                            "address=%2)")
                                 .arg(calling, address));
        return;
    }
    // Nothing more is acknowledged while acknowledged objects wait for the
    // database to take writes again.
    if (WriteTransaction::writesRefused()) {
        // Rejected as transient; only the log line is rate-limited, and every such peer is still
        // refused.
        m_association->rejectAssociationTransient();
        if (timeForWritesRefusedLine()) {
            Tessal::Log::error(QStringLiteral("dicom connection refused for now, the database takes no writes (Called "
                                              "AE=%1, Calling AE=%2, address=%3)")
                                   .arg(called, calling, address));
        }
        return;
    }
    // Fills m_caller, whose user id and server record later open and release the studies.
    switch (checkCaller(called, calling, address, &m_caller)) {
    case CallerCheck::Known:
        break;
    case CallerCheck::Unknown:
        m_association->rejectAssociation();
        Tessal::Log::error(
            QStringLiteral("unknown SCU: %1 (Calling AE=%2, address=%3)").arg(called, calling, address));
        return;
    case CallerCheck::DatabaseUnavailable:
        m_association->rejectAssociationTransient();
        Tessal::Log::error(QStringLiteral("dicom connection refused for now, the database is unavailable (Called "
                                          "AE=%1, Calling AE=%2, address=%3)")
                               .arg(called, calling, address));
        return;
    }

    // Both accepts run before refuseRemainingContexts, so only the other proposed contexts are
    // refused. With neither accepted, the association still goes on and the problem is only
    // logged.
    const bool verification = m_association->acceptAbstractSyntax(verificationSopClass);
    const bool storage = m_association->acceptStorageContexts();
    m_association->refuseRemainingContexts();
    if (!verification && !storage)
        Tessal::Log::error(QStringLiteral("dicom connection: no acceptable presentation contexts"));

    // For one object, in order: filePath names the destination, onObjectReceived takes the written
    // file, and the third callback hands a failed store's text to onFailure.
    m_association->setStoreCallbacks(
        [this](const Tessal::Dicom::InstanceReference &) { return filePath(); },
        [this](const QString &moveOriginator, const Tessal::Dicom::InstanceReference &,
               std::unique_ptr<Tessal::Dicom::ObjectContainer> &&container) {
            return onObjectReceived(moveOriginator, std::move(container));
        },
        [this](const Tessal::Dicom::InstanceReference &, const QString &, const QString &text) {
            onFailure(text);
            return false;
        });
    // Marks the association ended so holdsAssociation frees its place at once, even while
    // finishStudy is still storing the last series.
    const auto endOfAssociation = [this]() {
        m_associationOpen = false;
        finishStudy();
        return true;
    };
    m_association->setReleasedCallback(endOfAssociation);
    m_association->setAbortedCallback(endOfAssociation);
    m_association->setErrorCallback([this](const QString &text) {
        m_associationOpen = false;
        onFailure(text);
    });
    // Blocks until release, abort, error, stop or a refused object; the flag is set false again
    // after it because the loop may end without any handler.
    m_association->processCommands();
    m_associationOpen = false;

    // A refused object or a stop ends the loop without a handler; the objects
    // acknowledged before it are kept all the same.
    finishStudy();
    // A store put off by the stop leaves its journal for the next start;
    // otherwise the association's work is done and nothing is left to take
    // up after a crash.
    if (m_storeDeferred) {
        // Only the member is cleared: the folder stays on disk with the journal and files that the
        // next start takes up.
        m_receiveFolder.clear();
        return;
    }
    m_journal.remove();
    // Here rather than in the destructor, so the folder is gone by the time
    // the listener learns that the association ended.
    if (!m_receiveFolder.isEmpty() && !QDir().rmdir(m_receiveFolder))
        Tessal::Log::error(QStringLiteral("unable to remove received files folder: %1").arg(m_receiveFolder));
    m_receiveFolder.clear();
}

// An empty return means the object has no destination.
QString ScpConnection::filePath()
{
    // The peer is answered "out of resources" before a full volume hurts
    // every other user's storage.
    if (!leavesFreeSpaceReserve(0)) {
        Tessal::Log::error(QStringLiteral("dicom connection: object refused, the storage volume is down to its "
                                          "free-space reserve"));
        return QString();
    }
    // While a study is open, every file goes straight into its folder under the current series; a
    // file of another study is moved out later in onObjectReceived.
    if (m_study)
        return m_study->nextFilePath(m_currentSeries);
    return receiveFolderFile();
}

QString ScpConnection::receiveFolderFile()
{
    // Created once per connection, on the first object that arrives with no study open; the
    // journal then lives in the same folder.
    if (m_receiveFolder.isEmpty()) {
        // A fresh storage root has no temporary folder yet.
        const QString parent = storageRootPath() + QDir::separator() + tempFolderName();
        // For example connection_<seconds>_00000003 for the third folder of this process.
        const QString folder = parent + QDir::separator()
            + QStringLiteral("connection_%1_%2")
                  .arg(QDateTime::currentSecsSinceEpoch())
                  .arg(receiveFolderCounter.fetch_add(1), 8, 10, QLatin1Char('0'));
        // mkdir, unlike mkpath, fails on an existing folder, so two connections never share one.
        if (!QDir().mkpath(parent) || !QDir().mkdir(folder)) {
            Tessal::Log::error(QStringLiteral("unable to create folder: %1").arg(folder));
            return QString();
        }
        m_receiveFolder = folder;
        m_journal.setFolder(folder);
    }
    // File names are the counter padded to eight digits, for example 42 gives 00000042; larger
    // values simply grow longer.
    return m_receiveFolder + QDir::separator()
        + QStringLiteral("%1").arg(receivedFileCounter.fetch_add(1), 8, 10, QLatin1Char('0'));
}

void ScpConnection::removeReceivedFile(const QString &path)
{
    // A file that is already gone is not an error.
    if (QFile::exists(path) && !QFile::remove(path))
        Tessal::Log::error(QStringLiteral("unable to remove file: %1").arg(path));
}

bool ScpConnection::onObjectReceived(const QString &moveOriginator,
                                     std::unique_ptr<Tessal::Dicom::ObjectContainer> container)
{
    // Only a file container can be moved into a study folder or removed on failure.
    const auto *file = dynamic_cast<const Tessal::Dicom::ObjectFile *>(container.get());
    if (!file) {
        Tessal::Log::error(QStringLiteral("%1:%2 %3")
                               .arg(QStringLiteral(__FILE__))
                               .arg(__LINE__)
                               .arg(QStringLiteral("internal error: container is not a file")));
        return false;
    }
    const QString receivedPath = file->fileName();
    // On every rejection below, the container is released before the file is removed, and false
    // ends the command loop as a refused object.
    if (!container->open(0)) {
        Tessal::Log::error(QStringLiteral("failed to open dicom object from %1").arg(container->name()));
        container.reset();
        removeReceivedFile(receivedPath);
        return false;
    }
    const std::shared_ptr<Tessal::Dicom::DicomTagReader> reader = container->tagReader(defaultCharset);
    // Without a tag reader every UID is empty, so isUsable rejects the object.
    const ObjectUids uids = reader ? readUids(*reader) : ObjectUids();
    if (!isUsable(uids)) {
        Tessal::Log::error(QStringLiteral("failed to read dicom object uids: SOPInstanceUID=%1, SOPClassUID=%2, "
                                          "SeriesInstanceUID=%3, StudyInstanceUID=%4")
                               .arg(uids.sopInstance, uids.sopClass, uids.series, uids.study));
        container.reset();
        removeReceivedFile(receivedPath);
        return false;
    }

    // Tags come from the same reader, under m_controller, which stop() signals.
    const Tessal::Dicom::ObjectTags tags = Tessal::Dicom::Object::loadFromTagReader(
        container.get(), defaultCharset, &m_controller, nullptr, reader.get());
    // The object keeps a clone, because the original container is released further on, before the
    // file moves.
    const std::shared_ptr<Tessal::Dicom::Object> object =
        createDicomObjectFromContainer(container->clone(), uids.sopInstance, uids.sopClass,
                                       ObjectState(ObjectState::Remote | ObjectState::Received));
    Tessal::Dicom::StudyListRecord record;
    QString movedPath;
    // The study record is read now, while the reader is still valid, and only when a new study is
    // about to open.
    if (!m_study || m_study->studyUid() != uids.study) {
        record.studyInstanceUid = uids.study;
        record.patient = Tessal::Dicom::PatientInfo::read(*reader);
        record.study = Tessal::Dicom::StudyInfo::read(*reader);
        record.objectCount = -1;
    }
    container.reset();

    // This is the first object of the connection or of another study: a study context is opened
    // and the file is renamed to that study's path for the series. If that fails, the file is
    // removed, the new study is released and false is returned, while any previous study stays
    // current for the finishStudy at the end.
    if (!m_study || m_study->studyUid() != uids.study) {
        if (m_study) {
            Tessal::Log::warning(QStringLiteral("more than one study per connection (prev=%1, current=%2)")
                                     .arg(m_study->studyUid(), uids.study));
        }
        const std::shared_ptr<ReceivingStudy> next =
            m_studies ? m_studies->open(m_caller.userId, record, m_caller.server) : nullptr;
        const QString path = next ? next->nextFilePath(uids.series) : QString();
        movedPath = path;
        if (path.isEmpty() || !QFile::rename(receivedPath, path)) {
            Tessal::Log::error(QStringLiteral("failed to move received file from %1 to %2").arg(receivedPath, path));
            removeReceivedFile(receivedPath);
            if (next)
                m_studies->release(m_caller.userId, next);
            return false;
        }
        // The object now reads from the renamed file.
        object->setContainer(Tessal::Dicom::openObjectFile(path));
        // The file arrived in the previous study's folder: only now that it
        // has left may that study, and its folder, go.
        finishStudy();
        // The new study starts with this object's series, so the series check below does not fire
        // for it.
        m_study = next;
        m_currentSeries = uids.series;
        m_seriesObjectCount = 0;
    }
    // A new series in the same study stores the previous one first.
    if (uids.series != m_currentSeries) {
        finishSeries();
        m_currentSeries = uids.series;
    }
    // Remembered for isLeftToRetrieval, which decides per series whether this listener stores it.
    m_moveOriginator = moveOriginator;
    // Only an object the study took counts toward the series and is journaled. The path is the
    // moved one for a new study, else the one filePath gave. True is returned either way, so the
    // loop goes on.
    if (m_study->addObject(object, tags, uids.series)) {
        ++m_seriesObjectCount;
        journalReceipt(movedPath.isEmpty() ? receivedPath : movedPath, uids.series, uids.sopInstance);
    }
    return true;
}

bool ScpConnection::isLeftToRetrieval(const QString &seriesUid, QList<qint64> *subscribers)
{
    // Always called, so subscribers are filled even when the originator decides the answer.
    const bool retrieving = m_study->seriesRetrieval(seriesUid, subscribers);
    // With no originator, a retrieval already covering the series decides. With one, the object
    // came from a C-MOVE and is left to retrieval exactly when the originator is one of the user's
    // SCU titles; a database error counts as not.
    if (m_moveOriginator.isEmpty())
        return retrieving;
    // Asked once per originator: the answer is wanted for every object.
    if (!m_ownOriginator || m_ownOriginator->first != m_moveOriginator)
        m_ownOriginator = qMakePair(m_moveOriginator,
                                    !Database::hasUserScu(m_caller.userId, m_moveOriginator).isError());
    return m_ownOriginator->second;
}

void ScpConnection::journalReceipt(const QString &path, const QString &seriesUid, const QString &sopInstanceUid)
{
    QList<qint64> subscribers;
    // This is the same condition under which finishSeries skips the store: such objects are never
    // stored by the listener, so there is nothing to take up after a crash.
    if (m_study->serverUserId() <= 0 || isLeftToRetrieval(seriesUid, &subscribers))
        return;
    // Listed for the drop report even when the file itself is not journaled.
    m_journaledInstances.append(sopInstanceUid);
    const QString tempFolder = storageRootPath() + QDir::separator() + tempFolderName() + QDir::separator();
    // Only files under the temporary folder go into the journal, by path relative to it:
    // <temp>/connection_x/00000005 becomes connection_x/00000005.
    if (path.startsWith(tempFolder))
        m_journal.append(m_caller.userId, path.mid(tempFolder.size()));
}

void ScpConnection::finishSeries()
{
    if (!m_study)
        return;
    QList<qint64> subscribers;
    // A series this server's own C-MOVE asked for, or one a retrieval already
    // covers, is stored by that retrieval.
    const bool leftToRetrieval = isLeftToRetrieval(m_currentSeries, &subscribers);
    // Stored only if the series has objects, a server user and no retrieval taking it; the
    // subscribers from isLeftToRetrieval go along to the store.
    if (m_seriesObjectCount > 0 && m_study->serverUserId() > 0 && !leftToRetrieval) {
        QString failure;
        Writer::RefusedObjects refused;
        const Writer::StoreOutcome outcome =
            m_study->storeSeries(m_currentSeries, subscribers, &m_controller, &failure, &refused);
        // Only what the storage's own rules or the database refuse for good
        // is dropped of what was acknowledged.
        if (outcome == Writer::StoreOutcome::Refused && refused.isEmpty()) {
            for (const QString &uid : std::as_const(m_journaledInstances))
                refused.append({uid, failure});
        }
        for (const Writer::RefusedObject &object : std::as_const(refused))
            Tessal::Log::error(QStringLiteral("acknowledged object %1 dropped (Calling AE=%2): %3")
                                   .arg(object.sopInstanceUid, m_association->callingAeTitle(), object.reason));
        // Sets the flag that run() checks to keep the journal and the folder.
        if (outcome == Writer::StoreOutcome::Deferred) {
            m_storeDeferred = true;
            Tessal::Log::warning(QStringLiteral("storing series %1 deferred to the next start, %2 objects kept")
                                     .arg(m_currentSeries)
                                     .arg(m_journaledInstances.size()));
        }
    }
    // Cleared whatever the outcome, so the next series starts empty.
    m_currentSeries.clear();
    m_seriesObjectCount = 0;
    m_journaledInstances.clear();
}

void ScpConnection::finishStudy()
{
    if (!m_study)
        return;
    finishSeries();
    // Moved out before the release, so a second call, as run() makes after an end-of-association
    // handler, finds no study and does nothing.
    const std::shared_ptr<ReceivingStudy> study = std::move(m_study);
    m_studies->release(m_caller.userId, study);
}

void ScpConnection::onFailure(const QString &message)
{
    if (!m_study)
        return;
    // Only the current series is marked failed before the study is released.
    m_study->postSeriesFailed(m_currentSeries, message);
    // What was acknowledged before the failure is kept.
    finishStudy();
}

} // namespace Nimbra::Storage
