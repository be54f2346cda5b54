#pragma once

#include "Telemetry/TelemetryEvent.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QSemaphore>
#include <QThread>
#include <QUrl>
#include <QWaitCondition>

#include <memory>

namespace Nimbra {
namespace Control {

// Where telemetry goes. Without a url nothing is sent and posts are dropped.
struct TelemetryEndpoint
{
    QUrl url;
    // Certificates trusted beside the system's, for a private collector.
    QString caFile;
    // Study, series and object UIDs, client addresses and user agents leave
    // the installation only when this is set.
    bool includeIdentifiers = false;
    QString installationId;

    bool isEnabled() const { return url.isValid() && !url.isEmpty(); }
};

// The one thread that collects posted telemetry, folds repeats of a session
// into one record and posts the records as one JSON document over HTTPS,
// every send interval or at once for urgent events and a long queue.
// Undelivered records are kept for two hours.
class TelemetryEventThread : public QThread
{
public:
    // Session id to its records in arrival order; an "events_skipped" record
    // only ever comes first.
    using Pending = QMap<qint64, QList<TelemetryEvent>>;

    ~TelemetryEventThread() override;

    static std::shared_ptr<TelemetryEventThread> instance();
    // Null when none runs.
    static std::shared_ptr<TelemetryEventThread> current();

    static void setEndpoint(const TelemetryEndpoint &endpoint);
    static TelemetryEndpoint endpoint();
    static qint64 sendInterval();
    static void setSendInterval(qint64 milliseconds);

    void post(const TelemetryEvent &event, bool urgent);
    void postGroup(const QList<TelemetryEvent> &events, bool urgent);
    void wakeUp();

    static void foldIntoPending(Pending &pending, const TelemetryEvent &event);
    static void pruneAfterFailure(Pending &pending, const QDateTime &now);
    static QJsonObject eventToJson(const TelemetryEvent &event, bool includeIdentifiers);
    // Takes a usable "sendInterval" (seconds) from the collector's reply.
    static void applyReply(const QByteArray &reply);
    // The POST of one body; false on any network, TLS or HTTP failure.
    static bool postBody(QJsonObject body, const TelemetryEndpoint &endpoint);

protected:
    void run() override;

private:
    TelemetryEventThread() = default;
    static bool sendPending(const Pending &pending);

    QWaitCondition m_wake;
    QMutex m_mutex;
    // Released once the loop holds the lock, so no early wake-up is missed.
    QSemaphore m_ready;
    QList<TelemetryEvent> m_queue;
    bool m_stopping = false;
};

} // namespace Control
} // namespace Nimbra
