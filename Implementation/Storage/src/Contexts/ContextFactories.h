#pragma once

#include "Context/Context.h"
#include "Http/Result.h"
#include "Query/PacsServer.h"

#include <QList>
#include <QString>

#include <memory>

namespace Tessal {
class MethodController;
}

namespace Nimbra::Storage {

class ImportContext;
class Session;

// The storage session of a control session: a user session for a user id
// above 0, else the plain session that only sees referenced studies.
std::shared_ptr<Session> makeSession(qint64 sessionId, int userId);

// The import context as it runs in this process (events to the control
// role in process).
std::shared_ptr<ImportContext> makeImportContext(qint64 id, const std::shared_ptr<Context> &pageContext, int userId,
                                                 qint64 eventQueueId);

// An upload for the destination word "ecg" (any case) uploads a waveform;
// every other word, the empty one too, images and volumes.
bool isWaveformUploadDestination(const QString &destination);

// Appends the common PACS servers (not personal, no SCU AE title) whose SCP
// AE title is aeTitle; a database failure leaves the list as it was and is
// only reported in result.
Result findCommonPacsServers(Result &result, const QString &aeTitle, QList<PacsServer> &servers,
                             Tessal::MethodController *controller);

// A storage user session of the user was closed.
void userSessionClosed(int userId);

} // namespace Nimbra::Storage
