#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

class QHostAddress;

namespace Nimbra {

class Context;
struct RenderDeviceInfo;

// Parameter values keyed by parameter code.
using TelemetryValues = QHash<int, QVariant>;

// One telemetry record: what happened, to which session, with which values.
// A record with a null time is invalid and never posted.
class TelemetryEvent
{
public:
    // The empty event of a handler that produced none.
    TelemetryEvent() = default;
    TelemetryEvent(const Context &context, int eventCode);
    TelemetryEvent(const Context &context, int eventCode, qint64 contextId);
    explicit TelemetryEvent(int eventCode);

    static TelemetryEvent contextCreated(const Context &session, int contextKind, qint64 contextId);
    static TelemetryEvent contextDeleted(const Context &session, int contextKind, qint64 contextId);
    static TelemetryEvent userLoginError(int failureKind);
    static TelemetryEvent adminLoginError(int failureKind);
    static TelemetryEvent linkLoginError(int failureKind);
    static TelemetryEvent apiError(const QString &path, int httpStatus);
    static TelemetryEvent eventsSkipped(qint64 sessionId);

    TelemetryEvent &set(int parameter, const QVariant &value);
    TelemetryEvent &addValues(const TelemetryValues &values);
    // Only the values whose parameters this event has no value for yet.
    TelemetryEvent &addMissingValues(const TelemetryValues &values);
    TelemetryEvent &setContextId(qint64 id);
    TelemetryEvent &setContextType(int contextKind);
    TelemetryEvent &setPageContextId(qint64 id);
    TelemetryEvent &setRenderDataContext(qint64 id);
    TelemetryEvent &setRenderContextType(const QString &type);
    TelemetryEvent &setDataSourceType(const QString &type);
    TelemetryEvent &setStudyUid(const QString &uid);
    TelemetryEvent &setSeriesUid(const QString &uid);
    TelemetryEvent &setObjectUid(const QString &uid);
    TelemetryEvent &setUserId(int userId);
    // 0 user, 1 admin, 2 link view.
    TelemetryEvent &setSessionType(int sessionType);
    TelemetryEvent &setUserAgent(const QString &userAgent);
    TelemetryEvent &setClientIp(const QHostAddress &address);

    bool isValid() const { return !m_time.isNull(); }
    bool isAlike(const TelemetryEvent &newer) const;
    void merge(const TelemetryEvent &newer);
    // For an "events_skipped" record: occurrences dropped undelivered.
    void addCount(qint64 count) { m_count += count; }

    // Hand copies to the sender; dropped while no sender is running.
    void post() const;
    void postIfValid() const;
    static void post(const TelemetryEvent &event) { event.post(); }
    static void postIfValid(const TelemetryEvent &event) { event.postIfValid(); }

    QDateTime time() const { return m_time; }
    qint64 count() const { return m_count; }
    const TelemetryValues &values() const { return m_values; }
    QVariant value(int parameter) const { return m_values.value(parameter); }
    qint64 sessionId() const { return m_sessionId; }
    int eventCode() const { return m_eventCode; }

private:
    static TelemetryEvent loginError(int failureKind, const char *sessionType);

    QDateTime m_time;
    qint64 m_count = 1;
    TelemetryValues m_values;
    qint64 m_sessionId = -1;
    int m_eventCode = -1;
};

// Several events of one handler, posted together.
class TelemetryEventsGroup : public QList<TelemetryEvent>
{
public:
    void post() const;
    static void post(const TelemetryEventsGroup &group) { group.post(); }
    static void postIfValid(const TelemetryEventsGroup &group) { group.post(); }
};

// The sender installs its queue here; without one, posted events are dropped.
using TelemetryPostHook = std::function<void(const QList<TelemetryEvent> &events)>;
void setTelemetryPostHook(TelemetryPostHook hook);

TelemetryValues telemetryPagingValues(int offset, int count);
TelemetryValues telemetrySortingValues(const QString &field, bool ascending);
TelemetryValues telemetryReportTemplateValues(int templateId);
TelemetryValues telemetrySecondaryCaptureValues(const QString &modality, const QString &region);
TelemetryValues telemetrySecondaryCaptureSopClassValues(const QString &sopClassUid);
TelemetryValues telemetryStoreTaskValues(qint64 taskId);
TelemetryValues telemetryNodeValues(int nodeId, const QString &nodeType);
TelemetryValues telemetryToolNameValues(const QString &toolName);
TelemetryValues telemetryToolSettingNameValues(const QString &settingName);
TelemetryValues telemetryToolWithDefaultValues(bool withDefault);
TelemetryValues telemetryRenderDeviceValues(const QList<RenderDeviceInfo> &devices);

} // namespace Nimbra
