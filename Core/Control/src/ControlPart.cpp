/*
 * Runs the control role through the server's start stages and undoes each stage in stop. start is
 * called with one stage at a time, and each stage installs something process-wide: routes,
 * document rules with the node response filter, session context managers with event queues and the
 * API error report, the user event journal, or the HTTP listener. stop removes what the same stage
 * installed. The listener is the only state the object itself keeps.
 */
#include "ControlPart.h"

#include "EventQueue/EventQueueRoutes.h"
#include "Http/ControlRoutes.h"
#include "Http/RequestListener.h"
#include "Http/RequestProcessorServices.h"
#include "Log/Log.h"
#include "Node/NodeRegistry.h"
#include "Rules/DocumentRules.h"
#include "Session/ControlSessionParts.h"
#include "Settings/Configuration.h"

#include <QHostAddress>

namespace Nimbra::Control {

ControlPart::ControlPart() = default;
ControlPart::~ControlPart() = default;

// The configuration folder is unused; a rule parsing error is logged and reported as false.
bool ControlPart::readConfiguration(const QJsonObject &configuration, const QDir &)
{
    if (!parseDocumentRules(configuration)) {
        Tessal::Log::error(QStringLiteral("configuration file parsing error: document rules parsing error"));
        return false;
    }
    return true;
}

StartResult ControlPart::start(StartStage stage, const StartContext &)
{
    switch (stage) {
    case StartStage::Routes:
        registerRoutes();
        break;
    case StartStage::DocumentRules:
        // A failed load clears any partly filled rule lists before returning, so no half-loaded
        // rules stay in effect.
        if (!loadDocumentRules()) {
            Tessal::Log::failure(QStringLiteral("document rules loading error"));
            clearDocumentRuleLists();
            return StartResult::failed(1, QStringLiteral("load rules error"));
        }
        // Node responses are filtered by the rules only after the rules have loaded.
        NodeRegistry::setResponseRules(applyResponseRules);
        break;
    case StartStage::ContextManagers:
        registerSessionContextManagers();
        startEventQueues();
        installApiErrorReport();
        break;
    case StartStage::Journal:
        startUserEventJournal();
        break;
    case StartStage::Listeners:
        // This stage returns the listener's own result, so a port that cannot be bound fails the
        // stage.
        return startHttpListener();
    default:
        break;
    }
    return StartResult::started();
}

void ControlPart::stop(StartStage stage)
{
    switch (stage) {
    case StartStage::Routes:
        clearRoutes();
        break;
    case StartStage::DocumentRules:
        // The response filter is detached before the rule lists it reads are cleared.
        NodeRegistry::setResponseRules({});
        clearDocumentRuleLists();
        break;
    case StartStage::ContextManagers:
        // Before the routes go: closing sessions sends requests to the nodes.
        unregisterSessionContextManagers();
        // The page contexts have closed their queues by now.
        stopEventQueues();
        // Empties every request processor service at once, after stopEventQueues has cleared its
        // own two.
        setRequestProcessorServices(RequestProcessorServices{});
        break;
    case StartStage::Journal:
        // Writes what is still queued.
        stopUserEventJournal();
        break;
    case StartStage::Listeners:
        // Every connection thread is stopped and waited for.
        m_listener->close();
        m_listener.reset();
        break;
    default:
        break;
    }
}

StartResult ControlPart::startHttpListener()
{
    const quint16 port = quint16(Configuration::httpPort());
    auto listener = std::make_unique<RequestListener>();
    // Listens on all IPv4 interfaces. The listener is stored only after listen succeeds, so a
    // failure leaves m_listener empty.
    if (!listener->listen(QHostAddress::AnyIPv4, port)) {
        Tessal::Log::error(QStringLiteral("failed to listen port %1: error %2").arg(port).arg(listener->errorString()));
        return StartResult::failed(1, QStringLiteral("http server not start"));
    }
    Tessal::Log::info(QStringLiteral("listening port: %1").arg(port));
    m_listener = std::move(listener);
    return StartResult::started();
}

} // namespace Nimbra::Control
