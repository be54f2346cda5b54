#pragma once

#include "Http/ControlRoutes.h"
#include "Rules/DocumentRules.h"
#include "Settings/Configuration.h"

#include <QString>

namespace Nimbra {
namespace Control {

// The control listener on all IPv4 addresses; errorText tells why it failed.
bool startHttpListener(quint16 port, QString &errorText);
void closeHttpListener();

// Plugs the control role's HTTP server, routes and document rules into the
// run sequence's hooks.
template <typename Seams>
void installHttpSteps(Seams &seams)
{
    seams.startHttpListener = startHttpListener;
    seams.closeHttpListener = closeHttpListener;
    seams.control.registerRoutes = registerRoutes;
    seams.control.clearRoutes = clearRoutes;
    seams.loadDocumentRules = loadDocumentRules;
    seams.clearDocumentRuleLists = clearDocumentRuleLists;
    Configuration::setDocumentRulesReader(parseDocumentRules);
}

} // namespace Control
} // namespace Nimbra
