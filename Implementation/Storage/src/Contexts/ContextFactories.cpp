/*
 * Factory and hook functions that bind the storage role to this process. Each maps a request for a
 * session, an import context, an upload destination check, a PACS server lookup or a session-close
 * notice onto a storage or control call.
 */
#include "Contexts/ContextFactories.h"

#include "Contexts/EventSourceContext.h"
#include "Contexts/UserTaskContextManager.h"
#include "Import/ImportContext.h"
#include "Control/PacsServerTable.h"
#include "Sessions/StorageSession.h"

namespace Nimbra::Storage {

std::shared_ptr<Session> makeSession(qint64 sessionId, int userId)
{
    // A user id of 0 or below, for example -1, yields a plain Session with no user.
    if (userId > 0)
        return std::make_shared<UserSession>(sessionId, userId);
    return std::make_shared<Session>(sessionId);
}

std::shared_ptr<ImportContext> makeImportContext(qint64 id, const std::shared_ptr<Context> &pageContext, int userId,
                                                 qint64 eventQueueId)
{
    return makeEventSourceContext<ImportContext>(id, pageContext, userId, eventQueueId);
}

bool isWaveformUploadDestination(const QString &destination)
{
    return destination.compare(QLatin1String("ecg"), Qt::CaseInsensitive) == 0;
}

Result findCommonPacsServers(Result &result, const QString &aeTitle, QList<PacsServer> &servers,
                             Tessal::MethodController *)
{
    // The database result is both stored in result and returned, so a caller may read either.
    result = Control::Database::findPacsServerByAeTitle(aeTitle, servers);
    return result;
}

void userSessionClosed(int userId)
{
    UserTaskContextManager::userSessionClosed(userId);
}

} // namespace Nimbra::Storage
