/*
 * Builds telemetry records, folds alike ones together and hands them to an installed post hook. An
 * event starts from a Context, which supplies the session id, or from a bare code. It gains values
 * through the chaining setters and the telemetry*Values helpers, and its UTC creation time marks
 * it valid. isAlike and merge let a sender fold a newer occurrence into an older one. Posting
 * calls the hook under a shared lock, setTelemetryPostHook replaces it under an exclusive one, and
 * with no hook installed events are dropped.
 */
#include "Telemetry/TelemetryEvent.h"

#include "Context/Context.h"
#include "Query/RenderDeviceInfo.h"
#include "Telemetry/TelemetryNameRegistry.h"
#include "Telemetry/TelemetryNames.h"

#include <QHostAddress>
#include <QJsonArray>

#include <mutex>
#include <shared_mutex>

namespace Nimbra {

namespace {

// Posts from many threads share this lock and may run the hook at the same time. Replacing the
// hook waits until no post is running it.
std::shared_mutex hookMutex;
TelemetryPostHook &postHook()
{
    static TelemetryPostHook hook;
    return hook;
}

void postEvents(const QList<TelemetryEvent> &events)
{
    // The lock is held while the hook runs, so the hook must not call setTelemetryPostHook, which
    // would wait on the exclusive lock.
    std::shared_lock<std::shared_mutex> lock(hookMutex);
    if (postHook())
        postHook()(events);
}

// Two missing values count as equal; a missing one differs from a present one.
bool sameValue(const TelemetryValues &a, const TelemetryValues &b, int parameter)
{
    const auto left = a.constFind(parameter);
    const auto right = b.constFind(parameter);
    // For example, an endpoint missing from both events compares equal; missing from one only, it
    // differs; present in both, the QVariants are compared.
    if (left == a.cend() || right == b.cend())
        return left == a.cend() && right == b.cend();
    return *left == *right;
}

} // namespace

// Setting m_time here is what makes the event valid; the default constructor leaves it null.
TelemetryEvent::TelemetryEvent(const Context &context, int eventCode)
    : m_time(QDateTime::currentDateTimeUtc())
    , m_sessionId(context.id())
    , m_eventCode(eventCode)
{
}

TelemetryEvent::TelemetryEvent(const Context &context, int eventCode, qint64 contextId)
    : TelemetryEvent(context, eventCode)
{
    setContextId(contextId);
}

// With no context, m_sessionId stays at -1.
TelemetryEvent::TelemetryEvent(int eventCode)
    : m_time(QDateTime::currentDateTimeUtc())
    , m_eventCode(eventCode)
{
}

TelemetryEvent TelemetryEvent::contextCreated(const Context &session, int contextKind, qint64 contextId)
{
    TelemetryEvent event(session, TelemetryEvents::contextCreated, contextId);
    event.setContextType(contextKind);
    return event;
}

TelemetryEvent TelemetryEvent::contextDeleted(const Context &session, int contextKind, qint64 contextId)
{
    TelemetryEvent event(session, TelemetryEvents::contextDeleted, contextId);
    event.setContextType(contextKind);
    return event;
}

TelemetryEvent TelemetryEvent::loginError(int failureKind, const char *sessionType)
{
    TelemetryEvent event(TelemetryEvents::loginError);
    event.set(TelemetryParameters::sessionType, QString::fromLatin1(sessionType));
    // failureKind 0 reports "wrong_credentials"; every other value reports "unknown".
    event.set(TelemetryParameters::reason,
              failureKind == 0 ? QStringLiteral("wrong_credentials") : QStringLiteral("unknown"));
    return event;
}

TelemetryEvent TelemetryEvent::userLoginError(int failureKind)
{
    return loginError(failureKind, "user");
}

TelemetryEvent TelemetryEvent::adminLoginError(int failureKind)
{
    return loginError(failureKind, "admin");
}

TelemetryEvent TelemetryEvent::linkLoginError(int failureKind)
{
    return loginError(failureKind, "link_view");
}

TelemetryEvent TelemetryEvent::apiError(const QString &path, int httpStatus)
{
    TelemetryEvent event(TelemetryEvents::apiError);
    event.set(TelemetryParameters::endpoint, path);
    event.set(TelemetryParameters::httpStatus, httpStatus);
    return event;
}

TelemetryEvent TelemetryEvent::eventsSkipped(qint64 sessionId)
{
    TelemetryEvent event(TelemetryEvents::eventsSkipped);
    // The session is set directly since there is no Context. Dropped occurrences are added
    // afterwards through addCount.
    event.m_sessionId = sessionId;
    return event;
}

TelemetryEvent &TelemetryEvent::set(int parameter, const QVariant &value)
{
    // insert replaces an earlier value for the same parameter, so the last set wins.
    m_values.insert(parameter, value);
    return *this;
}

TelemetryEvent &TelemetryEvent::addValues(const TelemetryValues &values)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        m_values.insert(it.key(), it.value());
    return *this;
}

TelemetryEvent &TelemetryEvent::addMissingValues(const TelemetryValues &values)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!m_values.contains(it.key()))
            m_values.insert(it.key(), it.value());
    }
    return *this;
}

TelemetryEvent &TelemetryEvent::setContextId(qint64 id)
{
    return set(TelemetryParameters::contextId, id);
}

TelemetryEvent &TelemetryEvent::setContextType(int contextKind)
{
    // nameOf throws std::logic_error for a kind that was never registered.
    return set(TelemetryParameters::contextType, telemetryContextKinds().nameOf(contextKind));
}

TelemetryEvent &TelemetryEvent::setPageContextId(qint64 id)
{
    return set(TelemetryParameters::pageContextId, id);
}

TelemetryEvent &TelemetryEvent::setRenderDataContext(qint64 id)
{
    return set(TelemetryParameters::renderDataContext, id);
}

TelemetryEvent &TelemetryEvent::setRenderContextType(const QString &type)
{
    return set(TelemetryParameters::renderContextType, type);
}

TelemetryEvent &TelemetryEvent::setDataSourceType(const QString &type)
{
    return set(TelemetryParameters::dataSourceType, type);
}

TelemetryEvent &TelemetryEvent::setStudyUid(const QString &uid)
{
    return set(TelemetryParameters::studyUid, uid);
}

TelemetryEvent &TelemetryEvent::setSeriesUid(const QString &uid)
{
    return set(TelemetryParameters::seriesUid, uid);
}

TelemetryEvent &TelemetryEvent::setObjectUid(const QString &uid)
{
    return set(TelemetryParameters::objectUid, uid);
}

TelemetryEvent &TelemetryEvent::setUserId(int userId)
{
    // The id is stored as text, not as a number.
    return set(TelemetryParameters::userId, QString::number(userId));
}

TelemetryEvent &TelemetryEvent::setSessionType(int sessionType)
{
    static const char *const names[] = {"user", "admin", "link_view"};
    const bool known = sessionType >= 0 && sessionType <= 2;
    // A value outside 0..2 still sets the parameter, to an empty string.
    return set(TelemetryParameters::sessionType, known ? QString::fromLatin1(names[sessionType]) : QString(""));
}

TelemetryEvent &TelemetryEvent::setUserAgent(const QString &userAgent)
{
    // An empty user agent leaves the parameter unset.
    if (userAgent.isEmpty())
        return *this;
    return set(TelemetryParameters::userAgent, userAgent);
}

TelemetryEvent &TelemetryEvent::setClientIp(const QHostAddress &address)
{
    return set(TelemetryParameters::clientIp, address.toString());
}

bool TelemetryEvent::isAlike(const TelemetryEvent &newer) const
{
    // Events of different sessions or codes never fold together, and neither does an event
    // compared with itself.
    if (this == &newer || m_sessionId != newer.m_sessionId || m_eventCode != newer.m_eventCode)
        return false;
    const auto olderType = m_values.constFind(TelemetryParameters::contextType);
    const auto newerType = newer.m_values.constFind(TelemetryParameters::contextType);
    // Context types block folding only when both are present, the newer one is not null, and they
    // differ. A type missing on either side does not block it.
    if (olderType != m_values.cend() && newerType != newer.m_values.cend() && !newerType->isNull()
        && *olderType != *newerType)
        return false;
    // User-settings events are never folded.
    if (m_eventCode == TelemetryEvents::getUserSettings || m_eventCode == TelemetryEvents::setUserSettings
        || m_eventCode == TelemetryEvents::deleteUserSettings)
        return false;
    // API errors fold only with the same endpoint and status; a 404 and a 500 on one path stay
    // apart.
    if (m_eventCode == TelemetryEvents::apiError
        && (!sameValue(m_values, newer.m_values, TelemetryParameters::endpoint)
            || !sameValue(m_values, newer.m_values, TelemetryParameters::httpStatus)))
        return false;
    // Every code but rendering also needs the same context id, where an id missing from both
    // counts as the same.
    if (m_eventCode != TelemetryEvents::rendering
        && !sameValue(m_values, newer.m_values, TelemetryParameters::contextId))
        return false;
    return true;
}

void TelemetryEvent::merge(const TelemetryEvent &newer)
{
    // For example, an older event with count 3 folding in one with count 2 reaches 5 and stores
    // "5". It keeps its own time as the first occurrence and records the newer time as
    // lastEventTime.
    m_count += newer.m_count;
    // The newer event's values overwrite the older ones for the same parameters.
    addValues(newer.m_values);
    set(TelemetryParameters::lastEventTime, newer.m_time.toString(Qt::ISODateWithMs));
    set(TelemetryParameters::count, QString::number(m_count));
}

void TelemetryEvent::post() const
{
    // The single event goes to the hook as a one-element list.
    postEvents({*this});
}

void TelemetryEvent::postIfValid() const
{
    if (isValid())
        post();
}

void TelemetryEventsGroup::post() const
{
    // An empty group does not reach the hook.
    if (!isEmpty())
        postEvents(*this);
}

void setTelemetryPostHook(TelemetryPostHook hook)
{
    std::unique_lock<std::shared_mutex> lock(hookMutex);
    postHook() = std::move(hook);
}

TelemetryValues telemetryPagingValues(int offset, int count)
{
    return {{TelemetryParameters::recordsOffset, offset}, {TelemetryParameters::recordCount, count}};
}

TelemetryValues telemetrySortingValues(const QString &field, bool ascending)
{
    return {{TelemetryParameters::sortingField, field},
            {TelemetryParameters::sortingOrder, ascending ? QStringLiteral("asc") : QStringLiteral("desc")}};
}

TelemetryValues telemetryReportTemplateValues(int templateId)
{
    return {{TelemetryParameters::reportTemplate, templateId}};
}

TelemetryValues telemetrySecondaryCaptureValues(const QString &modality, const QString &region)
{
    return {{TelemetryParameters::scModality, modality}, {TelemetryParameters::scRegion, region}};
}

TelemetryValues telemetrySecondaryCaptureSopClassValues(const QString &sopClassUid)
{
    return {{TelemetryParameters::scInstanceSopClass, sopClassUid}};
}

TelemetryValues telemetryStoreTaskValues(qint64 taskId)
{
    return {{TelemetryParameters::storeTask, taskId}};
}

TelemetryValues telemetryNodeValues(int nodeId, const QString &nodeType)
{
    TelemetryValues values;
    // A negative node id or an empty node type is left out, so either parameter may be absent.
    if (nodeId >= 0)
        values.insert(TelemetryParameters::nodeId, nodeId);
    if (!nodeType.isEmpty())
        values.insert(TelemetryParameters::nodeType, nodeType);
    return values;
}

TelemetryValues telemetryToolNameValues(const QString &toolName)
{
    return {{TelemetryParameters::toolName, toolName}};
}

TelemetryValues telemetryToolSettingNameValues(const QString &settingName)
{
    return {{TelemetryParameters::toolSettingName, settingName}};
}

TelemetryValues telemetryToolWithDefaultValues(bool withDefault)
{
    return {{TelemetryParameters::toolWithDefault, withDefault}};
}

TelemetryValues telemetryRenderDeviceValues(const QList<RenderDeviceInfo> &devices)
{
    // Every device's JSON goes into one array stored under a single parameter.
    QJsonArray array;
    for (const RenderDeviceInfo &device : devices)
        array.append(device.toJson());
    return {{TelemetryParameters::renderDevice, array}};
}

} // namespace Nimbra
