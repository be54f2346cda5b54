/*
 * Support for tests against a real PACS peer. EventRecorder collects event envelopes from the
 * local event handler under a mutex, and lets a test wait until the contents sent to one queue
 * meet a condition. RemoteTest gives user 1 a default SCU, a page and the storage role, and skips
 * when no peer is configured. searchStudies runs a remote study search and waits on queue 20 until
 * the search reports a final status. findscuStudies asks the peer directly, so tests can compare
 * its answer with the storage role's.
 */
#include "Remote/RemoteFixture.h"

#include "Context/ContextManager.h"
#include "Event/LocalEventHandler.h"
#include "StorageDatabase/ScuTable.h"

#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QUrlQuery>

namespace Nimbra::Storage::Testing {

void EventRecorder::add(const QJsonObject &envelope)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_envelopes.append(envelope);
    }
    // Notifies after the lock is released, so woken waiters do not block on it at once.
    m_changed.notify_all();
}

// Flattens the envelopes into the contents that reach one queue, in arrival order. A "matrix"
// envelope yields one object per row addressed to the queue: the shared content plus that row's
// name/value items, which override it. For example, {"a":1} with the row item
// {"name":"status","value":"done"} gives {"a":1,"status":"done"}.
QList<QJsonObject> EventRecorder::contents(qint64 queueId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<QJsonObject> result;
    for (const QJsonObject &envelope : m_envelopes) {
        const QJsonObject content = envelope.value("content").toObject();
        if (envelope.contains("matrix")) {
            for (const QJsonValue &rowValue : envelope.value("matrix").toArray()) {
                const QJsonObject row = rowValue.toObject();
                // Rows not addressed to this queue contribute nothing.
                if (!row.value("dst").toArray().contains(queueId))
                    continue;
                QJsonObject merged = content;
                for (const QJsonValue &item : row.value("content").toArray())
                    merged.insert(item.toObject().value("name").toString(), item.toObject().value("value"));
                result.append(merged);
            }
        } else if (envelope.value("dst").toArray().contains(queueId)) {
            result.append(content);
        }
    }
    return result;
}

bool EventRecorder::waitFor(qint64 queueId, const std::function<bool(const QList<QJsonObject> &)> &condition,
                            std::chrono::milliseconds timeout) const
{
    // The deadline is fixed once, so repeated wake-ups never extend the total wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int seen = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The count is taken before the condition is checked, so an envelope that arrives
            // during the check ends the wait below at once instead of being missed.
            seen = m_envelopes.size();
        }
        // Called without holding the mutex, because contents() locks it itself.
        if (condition(contents(queueId)))
            return true;
        std::unique_lock<std::mutex> lock(m_mutex);
        // Returns false only when the deadline passes with no new envelope; any arrival loops back
        // to recheck the condition.
        if (!m_changed.wait_until(lock, deadline, [&] { return m_envelopes.size() != seen; }))
            return false;
    }
}

bool EventRecorder::waitForMember(qint64 queueId, const QString &key, const QJsonValue &value,
                                  std::chrono::milliseconds timeout) const
{
    // True as soon as any content sent to the queue has the key with exactly this value.
    return waitFor(queueId, [&](const QList<QJsonObject> &contents) {
        return std::any_of(contents.cbegin(), contents.cend(),
                           [&](const QJsonObject &content) { return content.value(key) == value; });
    }, timeout);
}

void RemoteTest::SetUp()
{
    StorageTreeTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
        return;
    // Empty when the environment names no peer.
    pacs = TestSupport::PacsPeer::fromEnvironment();
    if (!pacs) {
        // On CI a missing peer is a failure rather than a skip.
        if (qEnvironmentVariableIntValue("VISTREL_CI") == 1)
            FAIL() << "VISTREL_TEST_ORTHANC is not set: the PACS did not start";
        GTEST_SKIP() << "VISTREL_TEST_ORTHANC is not set";
    }
    registerStorageRole();
    // Every envelope the handler receives is recorded for the waits below.
    setLocalEventHandler([this](const QJsonObject &envelope) {
        events.add(envelope);
        return true;
    });
    // This AE title is the one the remote tests use as the SCU for user 1.
    const Result user = Database::setUserDefaultScu(1, QStringLiteral("VISTRELU1"));
    ASSERT_EQ(user.kind, Result::Ok) << user.body.constData();
    // The 10 and 20 match pageContext=10 and eventQueue=20 used by searchStudies.
    createPage(1, 1, 10, 20);
}

void RemoteTest::TearDown()
{
    // Cleanup runs only when a peer was found, because SetUp returns before registering anything
    // otherwise.
    if (pacs) {
        // Contexts still open stop their work before the managers go.
        ContextManager::managerFor(QStringLiteral("StorageSession"))->clear();
        clearLocalEventHandler();
        unregisterStorageRole();
    }
    StorageTreeTest::TearDown();
}

QJsonObject RemoteTest::serverBody(const QString &mode) const
{
    // Describes the peer for /remote/create and PacsServer::fromJson; only the mode varies between
    // callers.
    return QJsonObject{{"server", QJsonObject{{"name", "orthanc"}, {"mode", mode}, {"scp", pacs->aeTitle},
                                              {"host", pacs->host}, {"port", pacs->dicomPort}}}};
}

StorageReply RemoteTest::request(const QString &path, const QString &query, const QByteArray &body)
{
    // Every request is made in session 1, so callers pass only the rest of the query.
    return storageRequest(path, QStringLiteral("session=1&") + query, body);
}

void RemoteTest::searchStudies(const QString &patientName)
{
    // Creates remote context 5 on page context 10.
    const StorageReply created = request("/remote/create", "id=5&pageContext=10",
                                         QJsonDocument(serverBody()).toJson(QJsonDocument::Compact));
    ASSERT_EQ(created.status, 201) << created.body.constData();
    QUrlQuery query;
    query.addQueryItem("remoteContext", "5");
    query.addQueryItem("eventQueue", "20");
    query.addQueryItem("patient-name", patientName);
    query.addQueryItem("patient-name-filter-action", "wildcard");
    // 202 only means the search started; its result arrives as events on queue 20.
    ASSERT_EQ(request("/remote/find/studies", query.toString(QUrl::FullyEncoded)).status, 202);
    // Needs both tests: a last content without "status" reads as an empty string, which differs
    // from "searching".
    ASSERT_TRUE(events.waitFor(20, [](const QList<QJsonObject> &contents) {
        return !contents.isEmpty() && contents.last().value("status").toString() != QLatin1String("searching")
            && contents.last().contains("status");
    }));
}

QStringList RemoteTest::statusWords(const QString &key) const
{
    QStringList words;
    // Only queue 20, the queue searchStudies listens on.
    for (const QJsonObject &content : events.contents(20)) {
        if (content.contains(key))
            words << content.value(key).toString();
    }
    return words;
}

QStringList findscuStudies(const TestSupport::PacsPeer &pacs, const QString &patientName)
{
    QProcess findscu;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TCP_NODELAY", "1");
    findscu.setProcessEnvironment(environment);
    // Errors are merged into the same text; the regular expression picks out only response lines.
    findscu.setProcessChannelMode(QProcess::MergedChannels);
    findscu.start("findscu", {"-S", "-k", "QueryRetrieveLevel=STUDY", "-k", "PatientName=" + patientName, "-k",
                              "StudyInstanceUID", "-aec", pacs.aeTitle, pacs.host, QString::number(pacs.dicomPort)});
    // On timeout the process is killed and whatever output came is still parsed.
    if (!findscu.waitForFinished(30000))
        findscu.kill();
    // UIDs come padded with NUL, which would end the text early.
    const QString output = QString::fromLatin1(findscu.readAll().replace('\0', ' '));
    QStringList uids;
    // Captures the digits and dots of each study instance UID.
    const QRegularExpression line(QStringLiteral("\\(0020,000d\\) UI \\[([0-9.]+)"));
    for (auto match = line.globalMatch(output); match.hasNext();)
        uids << match.next().captured(1);
    // Sorted, so callers can compare the result with another sorted list regardless of response
    // order.
    uids.sort();
    return uids;
}

} // namespace Nimbra::Storage::Testing
