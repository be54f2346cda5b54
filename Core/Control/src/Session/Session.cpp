/*
 * Implements the control node's per-login session: a key hashed from random and caller data at
 * construction, plus accessors for the node-side session ids, routing tables and per-data-source
 * permissions that request handlers fill in over the session's life. Every mutable field is read
 * and written under referenceMutex(), so the accessors can be called from several request threads
 * at once. The destructor sends close requests to the render node, the session's own storage node
 * and each recorded foreign storage node. Free helpers hand out process-wide session ids and build
 * the query used by the node close requests.
 */
#include "Session/Session.h"

#include "Log/Log.h"
#include "Node/NodeRequests.h"
#include "Session/SessionFeatures.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QtEndian>

#include <atomic>
#include <mutex>

namespace Nimbra {
namespace Control {

namespace {

// Any fixed value serves; it only separates these hashes from others.
const QByteArray keyConstant = QByteArrayLiteral("\x3d\x91\x5a\xc7\x08\xe4\x6f\x21");

// Gives each integer a fixed 8-byte little-endian form, so the hashed bytes are the same on any
// host byte order.
QByteArray littleEndian(qint64 value)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian<qint64>(value, bytes.data());
    return bytes;
}

// Feeds the fixed constant, the current time in ms, 64 bits from the system random generator, the
// session id and the caller's seed into SHA-256, and returns the digest as 64 lowercase hex
// characters. Because of the random part, two sessions with the same id and seed still get
// different keys.
QByteArray makeKey(qint64 id, const QByteArray &seed)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(keyConstant);
    hash.addData(littleEndian(QDateTime::currentMSecsSinceEpoch()));
    hash.addData(littleEndian(qint64(QRandomGenerator::system()->generate64())));
    hash.addData(littleEndian(id));
    hash.addData(seed);
    return hash.result().toHex();
}

} // namespace

// The key and storage node stay fixed for the session's life; lastActivity starts at construction
// and is set again by the registry when the session is added.
Session::Session(qint64 id, const SessionParams &params)
    : Nimbra::Session(id)
    , m_key(makeKey(id, params.keySeed))
    , m_storageNode(params.storageNode)
    , m_lastActivity(QDateTime::currentMSecsSinceEpoch())
{
}

Session::~Session()
{
    // Only ids above zero count as an open node-side session; the default -1 means none was
    // opened, so no request is sent.
    if (m_renderSessionId > 0) {
        Tessal::Log::debug(QStringLiteral("closing render node session #%1").arg(m_renderSessionId));
        QByteArray body;
        QByteArray headers;
        // The reply is written into local buffers and then dropped, and no controller is passed.
        renderNodeRequest(quint32(m_renderNode), QStringLiteral("/session/close"), sessionQuery(m_renderSessionId),
                          QByteArray(), body, headers, nullptr);
        // Drops the render node's record of this session after the close request, whatever that
        // request returned.
        removeRenderNodeSession(quint32(m_renderNode), m_renderSessionId);
    }
    if (m_storageSessionId > 0) {
        Tessal::Log::debug(
            QStringLiteral("closing storage node %1 session #%2").arg(m_storageNode).arg(m_storageSessionId));
        closeStorageNodeSession(nullptr, {m_storageNode, m_storageSessionId});
    }
    // Each foreign storage node gets its own close request; the hash maps node id to session id.
    for (auto it = m_foreignStorageSessions.cbegin(); it != m_foreignStorageSessions.cend(); ++it) {
        Tessal::Log::debug(QStringLiteral("closing foreign storage node %1 session #%2").arg(it.key()).arg(it.value()));
        closeStorageNodeSession(nullptr, {it.key(), it.value()});
    }
    Tessal::Log::debug(QStringLiteral("destroying session contexts..."));
}

// The first registration of a source stores the given features object. A later one for the same
// type and source merges into the stored object instead of replacing it. If either pointer is null
// on a repeat, nothing changes. The leading int argument is ignored.
void Session::registerDataSource(int, const QString &type, const DataSource &source,
                                 const std::shared_ptr<SessionFeatures> &features)
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    QHash<DataSource, std::shared_ptr<SessionFeatures>> &sources = m_dataSources[type];
    auto found = sources.find(source);
    if (found == sources.end())
        sources.insert(source, features);
    else if (*found && features)
        (*found)->merge(*features);
}

// Returns null when the type or source was never registered; value() on a missing key yields an
// empty hash and a null pointer without inserting anything.
std::shared_ptr<SessionFeatures> Session::dataSourceFeatures(int, const QString &type, const DataSource &source) const
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    return m_dataSources.value(type).value(source);
}

qint64 Session::storageSessionId() const
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    return m_storageSessionId;
}

void Session::setStorageSessionId(qint64 id)
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    m_storageSessionId = id;
}

NodeSession Session::storageNodeSession() const
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    return {m_storageNode, m_storageSessionId};
}

int Session::renderNode() const
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    return m_renderNode;
}

qint64 Session::renderSessionId() const
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    return m_renderSessionId;
}

NodeSession Session::renderNodeSession() const
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    return {m_renderNode, m_renderSessionId};
}

void Session::setRenderNodeSession(int node, qint64 id)
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    m_renderNode = node;
    m_renderSessionId = id;
}

qint64 Session::pageContextId() const
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    return m_pageContextId;
}

// Ids of 0 or below count as unset. For example, after setPageContextId(0), a call to
// setPageContextId(5) still succeeds and returns true.
bool Session::setPageContextId(qint64 id)
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    if (m_pageContextId > 0)
        return false;
    m_pageContextId = id;
    return true;
}

void Session::setStorageSessionRequired()
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    m_storageSessionRequired = true;
}

bool Session::isStorageSessionRequired() const
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    return m_storageSessionRequired;
}

// An existing entry for the node is overwritten with the new session id; the result is always
// true.
bool Session::addForeignStorageSession(const NodeSession &nodeSession)
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    m_foreignStorageSessions.insert(nodeSession.first, nodeSession.second);
    return true;
}

qint64 Session::foreignStorageSession(int node) const
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    // Returns -1 when no session was recorded for that node.
    return m_foreignStorageSessions.value(node, -1);
}

void Session::setStorageNodeOfUser(int userId, int node)
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    m_foreignUserNodes.insert(userId, node);
}

// User 0 and the session's own user map to its own storage node without taking the lock, since
// m_storageNode is const. Other users give -1 unless setStorageNodeOfUser recorded them.
int Session::storageNodeOfUser(int user) const
{
    if (user == 0 || user == userId())
        return m_storageNode;
    std::lock_guard<std::mutex> lock(referenceMutex());
    return m_foreignUserNodes.value(user, -1);
}

void Session::setStorageNodeForDataSource(int node, const QString &type, qint64 dataSourceId)
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    m_dataSourceNodes[type].insert(dataSourceId, node);
}

void Session::removeStorageNodeForDataSource(const QString &type, qint64 dataSourceId)
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    auto found = m_dataSourceNodes.find(type);
    if (found != m_dataSourceNodes.end())
        found->remove(dataSourceId);
}

int Session::storageNodeForDataSource(const QString &type, qint64 dataSourceId) const
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    // Falls back to the session's own storage node when nothing was recorded, so the result alone
    // can't tell a recorded own node from a missing entry; hasNodeForDataSource tells the two
    // apart.
    return m_dataSourceNodes.value(type).value(dataSourceId, m_storageNode);
}

bool Session::hasNodeForDataSource(const QString &type, qint64 dataSourceId) const
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    auto found = m_dataSourceNodes.constFind(type);
    return found != m_dataSourceNodes.cend() && found->contains(dataSourceId);
}

// A source that was never registered yields a null features pointer, which denies access here and
// in hasStudyExportAccess.
bool Session::hasPersonalDataAccess(int userId, const QString &type, const DataSource &source) const
{
    const std::shared_ptr<SessionFeatures> features = dataSourceFeatures(userId, type, source);
    return features && features->allowsPersonalData();
}

bool Session::hasStudyExportAccess(int userId, const QString &type, const DataSource &source) const
{
    const std::shared_ptr<SessionFeatures> features = dataSourceFeatures(userId, type, source);
    return features && features->allowsStudyExport();
}

// fetch_add returns the value before the increment, so concurrent callers get distinct ids 1, 2, 3
// and so on.
qint64 nextSessionId()
{
    static std::atomic<qint64> counter{1};
    return counter.fetch_add(1);
}

QUrlQuery sessionQuery(qint64 nodeSessionId)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("session"), QString::number(qint32(nodeSessionId)));
    return query;
}

void closeStorageNodeSession(HttpRequestController *controller, const NodeSession &nodeSession)
{
    QByteArray body;
    QByteArray headers;
    storageNodeRequest(quint32(nodeSession.first), QStringLiteral("/session/close"), sessionQuery(nodeSession.second),
                       QByteArray(), body, headers, controller);
    // The node's bookkeeping entry is removed whether or not the close request succeeded.
    removeStorageNodeSession(quint32(nodeSession.first), nodeSession.second);
}

// True when either identifier is non-empty; only two empty strings mean no study is identified.
bool hasStudyIdentifier(const QPair<QString, QString> &identifiers)
{
    return !identifiers.first.isEmpty() || !identifiers.second.isEmpty();
}

} // namespace Control
} // namespace Nimbra
