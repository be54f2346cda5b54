/*
 * Collects telemetry events posted from any thread and sends them from one background thread.
 * Posts append to a queue under m_mutex; the thread wakes when the send interval passes, on an
 * urgent post or on a long queue, then folds the queue into per-session pending lists and posts
 * them as one JSON body. After a failed send, pending events are kept, and old ones are replaced
 * by a count of skipped events. The endpoint sits under its own mutex and the interval is atomic,
 * and a reply from the server can change the interval.
 */
#include "Telemetry/TelemetryEventThread.h"

#include "Log/Log.h"
#include "Telemetry/TelemetryNameRegistry.h"
#include "Telemetry/TelemetryNames.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

#include <atomic>
#include <mutex>

namespace Nimbra {
namespace Control {

namespace {

// A non-urgent post wakes the thread only once the queue holds more events than this.
constexpr int urgentQueueLength = 6000;
// Seconds an unsent event is kept after failed sends before it only counts as skipped.
constexpr qint64 keepSeconds = 7200;
constexpr int replyTimeoutMs = 10000;
// The largest reply Content-Length that is read and applied.
constexpr qint64 maxReplyLength = 511999;

// Default send interval in milliseconds, 5 minutes; the server's reply can change it.
std::atomic<qint64> interval{300000};

std::mutex instanceMutex;
// Weak, so the thread lives only while some caller holds it; after the last owner drops it,
// instance() starts a new one.
std::weak_ptr<TelemetryEventThread> running;

std::mutex endpointMutex;
TelemetryEndpoint configured;

// These parameters are sent only when the endpoint asks for identifiers.
bool isIdentifying(int parameter)
{
    return parameter == TelemetryParameters::studyUid || parameter == TelemetryParameters::seriesUid
        || parameter == TelemetryParameters::objectUid || parameter == TelemetryParameters::clientIp
        || parameter == TelemetryParameters::userAgent;
}

bool isEventsSkipped(const TelemetryEvent &event)
{
    return event.eventCode() == TelemetryEvents::eventsSkipped;
}

QString isoMilliseconds(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

// Setting m_stopping under the lock and waking makes run leave its wait, send what is left once
// and return before wait() ends.
TelemetryEventThread::~TelemetryEventThread()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
        m_wake.wakeAll();
    }
    wait();
}

std::shared_ptr<TelemetryEventThread> TelemetryEventThread::instance()
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (auto existing = running.lock())
        return existing;
    std::shared_ptr<TelemetryEventThread> created(new TelemetryEventThread());
    created->start(QThread::currentThread()->priority());
    // run releases m_ready while holding m_mutex, which it keeps until it waits, so no wake from a
    // later post can be lost.
    created->m_ready.acquire();
    running = created;
    return created;
}

std::shared_ptr<TelemetryEventThread> TelemetryEventThread::current()
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    return running.lock();
}

void TelemetryEventThread::setEndpoint(const TelemetryEndpoint &endpoint)
{
    std::lock_guard<std::mutex> lock(endpointMutex);
    configured = endpoint;
}

TelemetryEndpoint TelemetryEventThread::endpoint()
{
    std::lock_guard<std::mutex> lock(endpointMutex);
    return configured;
}

qint64 TelemetryEventThread::sendInterval()
{
    return interval.load();
}

void TelemetryEventThread::setSendInterval(qint64 milliseconds)
{
    interval.store(milliseconds);
}

void TelemetryEventThread::post(const TelemetryEvent &event, bool urgent)
{
    postGroup({event}, urgent);
}

void TelemetryEventThread::postGroup(const QList<TelemetryEvent> &events, bool urgent)
{
    // Nothing is collected for nobody.
    if (!endpoint().isEnabled())
        return;
    QMutexLocker lock(&m_mutex);
    if (m_stopping)
        return;
    m_queue.append(events);
    // Urgent events and a queue over 6000 wake the thread now; the others wait for the interval.
    if (urgent || m_queue.size() > urgentQueueLength)
        m_wake.wakeAll();
}

void TelemetryEventThread::wakeUp()
{
    QMutexLocker lock(&m_mutex);
    if (!m_queue.isEmpty())
        m_wake.wakeAll();
}

void TelemetryEventThread::run()
{
    Pending pending;
    QMutexLocker lock(&m_mutex);
    m_ready.release();
    while (!m_stopping) {
        // The interval is read again on every pass, so a new interval takes effect at the next
        // wait.
        m_wake.wait(&m_mutex, QDeadlineTimer(sendInterval(), Qt::CoarseTimer));
        QList<TelemetryEvent> moved;
        moved.swap(m_queue);
        // The lock is free while folding and sending, so posts never wait for the network.
        lock.unlock();
        for (const TelemetryEvent &event : qAsConst(moved))
            foldIntoPending(pending, event);
        if (!pending.isEmpty()) {
            // A successful send clears everything; a failed one keeps the events for the next
            // pass, pruned.
            if (sendPending(pending))
                pending.clear();
            else
                pruneAfterFailure(pending, QDateTime::currentDateTimeUtc());
        }
        moved.clear();
        lock.relock();
    }
    // After stopping, the leftover queue is sent once and a failure is not retried.
    for (const TelemetryEvent &event : qAsConst(m_queue))
        foldIntoPending(pending, event);
    m_queue.clear();
    if (!pending.isEmpty())
        sendPending(pending);
}

// Events are grouped by session id, and an event alike to the last one of its session is merged
// into it instead of appended.
void TelemetryEventThread::foldIntoPending(Pending &pending, const TelemetryEvent &event)
{
    auto list = pending.find(event.sessionId());
    if (list == pending.end()) {
        pending.insert(event.sessionId(), {event});
        return;
    }
    if (!list->isEmpty() && list->last().isAlike(event))
        list->last().merge(event);
    else
        list->append(event);
}

// A session whose newest event is older than 7200 s is dropped whole. Otherwise old leading events
// are counted into a skipped summary at the front, reusing one already there. Example: ages [8000,
// 7300, 10] become [skipped with both counts, the 10 s event].
void TelemetryEventThread::pruneAfterFailure(Pending &pending, const QDateTime &now)
{
    const auto age = [&now](const TelemetryEvent &event) { return event.time().secsTo(now); };
    for (auto session = pending.begin(); session != pending.end();) {
        QList<TelemetryEvent> &records = session.value();
        if (records.isEmpty() || age(records.last()) > keepSeconds) {
            session = pending.erase(session);
            continue;
        }
        TelemetryEvent summary = isEventsSkipped(records.first()) ? records.takeFirst()
                                                                   : TelemetryEvent::eventsSkipped(session.key());
        while (!records.isEmpty() && age(records.first()) > keepSeconds)
            summary.addCount(records.takeFirst().count());
        records.prepend(summary);
        ++session;
    }
}

QJsonObject TelemetryEventThread::eventToJson(const TelemetryEvent &event, bool includeIdentifiers)
{
    QJsonObject object;
    // A negative session id leaves session_id out.
    if (event.sessionId() >= 0)
        object.insert(QStringLiteral("session_id"), event.sessionId());
    object.insert(QStringLiteral("time_create"), isoMilliseconds(event.time()));
    object.insert(QStringLiteral("event_type"), telemetryEventNames().nameOf(event.eventCode()));
    const TelemetryValues &values = event.values();
    for (auto value = values.cbegin(); value != values.cend(); ++value) {
        if (!includeIdentifiers && isIdentifying(value.key()))
            continue;
        object.insert(telemetryParameterNames().nameOf(value.key()), QJsonValue::fromVariant(value.value()));
    }
    return object;
}

bool TelemetryEventThread::sendPending(const Pending &pending)
{
    const TelemetryEndpoint target = endpoint();
    // A disabled endpoint counts as sent, so the pending events are discarded.
    if (!target.isEnabled())
        return true;
    QJsonArray events;
    for (const QList<TelemetryEvent> &records : pending) {
        for (const TelemetryEvent &record : records)
            events.append(eventToJson(record, target.includeIdentifiers));
    }
    return postBody(QJsonObject{{QStringLiteral("events"), events},
                                {QStringLiteral("installation_id"), target.installationId}},
                    target);
}

// Sends synchronously with a local event loop, ending after 10 s with an abort. A CA file adds to
// the default certificates; SSL errors are only logged. It returns true only when the reply has no
// error, and the reply body is applied only with a numeric Content-Length from 1 to 511999.
bool TelemetryEventThread::postBody(QJsonObject body, const TelemetryEndpoint &target)
{
    body.insert(QStringLiteral("local_time"), isoMilliseconds(QDateTime::currentDateTimeUtc()));
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);

    QNetworkRequest request(target.url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    if (!target.caFile.isEmpty())
        ssl.setCaCertificates(ssl.caCertificates() + QSslCertificate::fromPath(target.caFile));
    request.setSslConfiguration(ssl);

    QNetworkAccessManager manager;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QNetworkReply *reply = manager.post(request, bytes);
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [](const QList<QSslError> &errors) {
        for (const QSslError &error : errors)
            Tessal::Log::error(error.errorString());
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(replyTimeoutMs);
    // The loop runs only if the reply is not already finished, since a finished signal before exec
    // would be missed.
    if (!reply->isFinished())
        loop.exec();
    // Aborting after the timeout sets an error, so the send counts as failed.
    if (!reply->isFinished())
        reply->abort();
    const bool ok = reply->error() == QNetworkReply::NoError;
    if (ok) {
        bool numeric = false;
        const qint64 length = reply->rawHeader(QByteArrayLiteral("Content-Length")).toLongLong(&numeric);
        if (numeric && length >= 1 && length <= maxReplyLength)
            applyReply(reply->read(length));
    }
    delete reply;
    return ok;
}

// Only a numeric sendInterval in seconds from 10 up to, but not including, 3600 is taken: 60
// becomes 60000 ms, while 5 or 3600 leave the interval unchanged.
void TelemetryEventThread::applyReply(const QByteArray &bytes)
{
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    const QJsonValue value = object.value(QStringLiteral("sendInterval"));
    if (!value.isDouble())
        return;
    const double seconds = value.toDouble();
    if (seconds >= 10 && seconds < 3600)
        setSendInterval(qint64(seconds * 1000));
}

} // namespace Control
} // namespace Nimbra
