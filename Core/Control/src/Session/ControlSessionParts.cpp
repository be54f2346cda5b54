/*
 * Wires the control role's session machinery into the process. It registers and unregisters the
 * two context managers, starts and stops one event-journal thread, and adds an API-error telemetry
 * hook to the request processor services. The journal pointer is file-level state guarded by its
 * own mutex.
 */
#include "Session/ControlSessionParts.h"

#include "Context/ContextManager.h"
#include "Control/UserEventJournal.h"
#include "Control/UserSessionTable.h"
#include "Http/RequestProcessorServices.h"
#include "Journal/UserEventJournalThread.h"
#include "Session/PageContext.h"
#include "Session/Session.h"
#include "Session/SessionManager.h"
#include "Telemetry/TelemetryEvent.h"

#include <mutex>

namespace Nimbra {
namespace Control {

namespace {

// These guard the single journal thread that the start and stop functions replace.
std::mutex journalMutex;
std::shared_ptr<UserEventJournalThread> journal;

} // namespace

void registerSessionContextManagers()
{
    ContextManager::registerManager(Session::contextTypeName(), SessionManager::create());
    ContextManager::registerManager(PageContext::contextTypeName(), PageContext::manager());
    // Sessions do not outlive the process; neither do their rows.
    Database::clearUserSessions();
}

void unregisterSessionContextManagers()
{
    ContextManager::unregisterManager(Session::contextTypeName());
    ContextManager::unregisterManager(PageContext::contextTypeName());
}

void startUserEventJournal()
{
    std::lock_guard<std::mutex> lock(journalMutex);
    // Calling this a second time replaces the earlier thread object and drops this module's
    // reference to it.
    journal = UserEventJournalThread::start(UserEventJournal::writeEvent);
}

void stopUserEventJournal()
{
    std::shared_ptr<UserEventJournalThread> stopped;
    {
        std::lock_guard<std::mutex> lock(journalMutex);
        // The reference is moved out under the lock but dropped after the lock is released, so
        // tearing down the thread never holds journalMutex.
        stopped.swap(journal);
    }
}

void installApiErrorReport()
{
    RequestProcessorServices services = requestProcessorServices();
    // The services are read, changed and written back, so any other hooks already installed are
    // kept.
    services.reportApiError = [](const QString &path, int status) { TelemetryEvent::apiError(path, status).post(); };
    setRequestProcessorServices(services);
}

} // namespace Control
} // namespace Nimbra
