#pragma once

#include "Context/Context.h"
#include "Query/DataSource.h"
#include "Session/SessionParams.h"

#include <QHash>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <memory>

namespace Nimbra {

class HttpRequestController;

namespace Control {

class SessionFeatures;
class SessionManager;

using NodeSession = QPair<int, qint64>;

// The control node's record of one login: its secret key, the sessions that
// mirror it on the render and storage nodes, its first page context and the
// permissions of the data sources it may show. Destroying it closes the
// node-side sessions, so the registry lets it go on a thread of its own.
class Session : public Nimbra::Session
{
public:
    Session(qint64 id, const SessionParams &params);
    ~Session() override;

    static QString contextTypeName() { return QStringLiteral("ControlSession"); }

    virtual int userId() const = 0;
    virtual void registerDataSource(int userId, const QString &type, const DataSource &source,
                                    const std::shared_ptr<SessionFeatures> &features);
    virtual std::shared_ptr<SessionFeatures> dataSourceFeatures(int userId, const QString &type,
                                                                const DataSource &source) const;
    // True when a newer session of the same user replaces this one.
    virtual bool isSingleSessionPerUser() const = 0;

    QByteArray key() const { return m_key; }
    int storageNode() const { return m_storageNode; }

    qint64 storageSessionId() const;
    void setStorageSessionId(qint64 id);
    NodeSession storageNodeSession() const;
    int renderNode() const;
    qint64 renderSessionId() const;
    NodeSession renderNodeSession() const;
    void setRenderNodeSession(int node, qint64 id);
    qint64 pageContextId() const;
    // Only the first id sticks: false when the session has one already.
    bool setPageContextId(qint64 id);
    void setStorageSessionRequired();
    bool isStorageSessionRequired() const;
    bool addForeignStorageSession(const NodeSession &nodeSession);
    qint64 foreignStorageSession(int node) const;
    void setStorageNodeOfUser(int userId, int node);
    int storageNodeOfUser(int userId) const;
    void setStorageNodeForDataSource(int node, const QString &type, qint64 dataSourceId);
    void removeStorageNodeForDataSource(const QString &type, qint64 dataSourceId);
    int storageNodeForDataSource(const QString &type, qint64 dataSourceId) const;
    // Whether the session recorded a context of this kind and id.
    bool hasNodeForDataSource(const QString &type, qint64 dataSourceId) const;
    bool hasPersonalDataAccess(int userId, const QString &type, const DataSource &source) const;
    bool hasStudyExportAccess(int userId, const QString &type, const DataSource &source) const;

private:
    friend class SessionManager;

    const QByteArray m_key;
    const int m_storageNode;
    qint64 m_storageSessionId = -1;
    int m_renderNode = -1;
    qint64 m_renderSessionId = -1;
    qint64 m_pageContextId = -1;
    bool m_storageSessionRequired = false;
    QHash<int, qint64> m_foreignStorageSessions;
    QHash<QString, QHash<qint64, int>> m_dataSourceNodes;
    QHash<int, int> m_foreignUserNodes;
    QHash<QString, QHash<DataSource, std::shared_ptr<SessionFeatures>>> m_dataSources;

    // The registry's expiry list; read and written under the registry's lock.
    Session *m_next = nullptr;
    Session *m_previous = nullptr;
    qint64 m_lastActivity;
};

// Process-wide session ids, starting at 1 and never reused.
qint64 nextSessionId();

// {"session": id} for the node-side session requests.
QUrlQuery sessionQuery(qint64 nodeSessionId);
// Sends "/session/close" to a storage node; the reply is not examined.
void closeStorageNodeSession(HttpRequestController *controller, const NodeSession &nodeSession);
bool hasStudyIdentifier(const QPair<QString, QString> &identifiers);

} // namespace Control
} // namespace Nimbra
