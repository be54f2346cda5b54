#pragma once

#include "Context/Context.h"
#include "Query/PacsServer.h"

#include <QHash>
#include <QString>

#include <memory>

namespace Nimbra::Storage {

class RemoteStudyContext;

// A remote study as a user's work knows it: the study and the PACS server,
// the server compared only by how it is reached (retrieve mode, AE titles,
// host, port), never by its name, character set or trace flag.
struct RemoteStudyKey
{
    QString studyUid;
    PacsServer server;

    bool operator==(const RemoteStudyKey &other) const;
};

uint qHash(const RemoteStudyKey &key, uint seed = 0);

// The per-user anchor of storage work that belongs to no page: remote study
// contexts receiving a pushed study or storing a retrieved one, and the
// study uploads to PACS servers. Its id is the user id. Each remote study
// context in its table also counts one "RemoteStudyContext" reference,
// which is one use of that context in its manager.
class UserTasksContext final : public Context
{
public:
    explicit UserTasksContext(int userId);
    ~UserTasksContext() override;

    static QString staticTypeName();
    static QString contextTypeName() { return staticTypeName(); }

    int userId() const { return int(id()); }

private:
    friend class UserTaskContextManager;

    // Guarded by the user task context manager's mutex.
    QHash<RemoteStudyKey, std::shared_ptr<RemoteStudyContext>> m_remoteStudies;
};

} // namespace Nimbra::Storage
