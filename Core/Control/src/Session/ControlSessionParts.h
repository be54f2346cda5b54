#pragma once

namespace Nimbra {
namespace Control {

// What the run sequence calls for the control role's sessions.

// The "ControlSession" and "ControlPageContext" context managers; the
// session rows of an earlier run are deleted.
void registerSessionContextManagers();
// Sessions go first: their destruction closes their page contexts.
void unregisterSessionContextManagers();

// After the databases are open and before the HTTP listener starts.
void startUserEventJournal();
// At stop, after the HTTP listener has closed: writes what is queued.
void stopUserEventJournal();

// Routed requests answered 400 to 599 become "api_error" telemetry.
void installApiErrorReport();

} // namespace Control
} // namespace Nimbra
