/*
 * Wires the storage role into the node: it owns the role's route tree, registers the role's routes
 * and the context managers of its kinds, and hands incoming requests to dispatchRoleRequest. Setup
 * and teardown mirror each other. Managers register parents first and unregister in reverse.
 * Routes are built before the node dispatcher is set, and the dispatcher is cleared before the
 * tree is emptied, so the dispatcher is installed only while the tree is complete.
 */
#include "Api/StorageRequestProcessor.h"

#include "Context/ContextManager.h"
#include "Api/StudyRoutes.h"
#include "Api/UploadRoutes.h"
#include "Contexts/UserTaskContextManager.h"
#include "Contexts/UserTasksContext.h"
#include "Http/HttpRoute.h"
#include "Import/ImportContext.h"
#include "Node/NodeDispatcher.h"
#include "Objects/ObjectRoutes.h"
#include "Remote/PacsServerContext.h"
#include "Remote/RemoteStudyContext.h"
#include "Remote/RemoteStudyContextManager.h"
#include "Sessions/SessionRoutes.h"
#include "Sessions/StorageSessionArgument.h"
#include "Sessions/StorageEventQueue.h"
#include "StudyUpload/StudyUploadContext.h"
#include "Sessions/StoragePageContext.h"
#include "Sessions/StorageSessionManager.h"
#include "Upload/UploadContext.h"

#include <QStringList>

#include <vector>

namespace Nimbra::Storage {

namespace {

struct ManagerRegistration
{
    QString kind;
    // Each call creates a new manager, whose ownership passes to ContextManager on registration.
    std::unique_ptr<ContextManager> (*create)();
};

// The managers of this role's context kinds in registration order: parents
// before children, the user task contexts before the work contexts they own.
std::vector<ManagerRegistration> managerRegistrations()
{
    return {
        {Session::staticTypeName(), &SessionManager::create},
        {PageContext::staticTypeName(), &PageContext::createContextManager},
        {EventQueue::staticTypeName(), &EventQueue::createContextManager},
        {UserTasksContext::staticTypeName(), &UserTaskContextManager::create},
        {ImportContext::staticTypeName(), &ImportContext::createManager},
        {PacsServerContext::staticTypeName(), &PacsServerContext::createManager},
        {RemoteStudyContext::staticTypeName(), &RemoteStudyContextManager::create},
        {UploadContext::staticTypeName(), &UploadContext::createContextManager},
        {StudyUploadContext::staticTypeName(), &StudyUploadContextManager::create},
    };
}

} // namespace

HttpRouteTree &routeTree()
{
    // A function-local static: built on first use, with its initialisation made thread-safe by the
    // language, and kept until program exit.
    static HttpRouteTree tree;
    return tree;
}

void StorageRequestProcessor::dispatch(HttpRequestParser &request, HttpResponse &response)
{
    dispatchRoleRequest(routeTree(), request, response);
}

Result handlePing()
{
    return Result();
}

Result handleReset()
{
    // Only these four kinds are emptied; a kind whose manager is not registered is skipped.
    for (const QString &kind : {Session::staticTypeName(), PageContext::staticTypeName(),
                                QStringLiteral("ImportContext"), QStringLiteral("UploadContext")}) {
        if (ContextManager *manager = ContextManager::managerFor(kind))
            manager->clear();
    }
    return Result();
}

void registerRoutes()
{
    // Session routes go in first, ahead of ping, reset and the other tables.
    registerSessionRoutes();
    HttpRouteTree *tree = &routeTree();
    HttpRoute(tree, QStringLiteral("/ping")).add(Http::Get, &handlePing);
    HttpRoute(tree, QStringLiteral("/reset")).add(Http::Get, &handleReset);
    registerFindRoutes();
    registerStudyRoutes();
    registerObjectRoutes();
    registerUploadRoutes();
    // The dispatcher is installed last, once every table is in the tree.
    setNodeDispatcher(NodeType::Storage, &StorageRequestProcessor::dispatch);
}

void clearRoutes()
{
    // Removed before the tree is cleared, the reverse of registerRoutes.
    clearNodeDispatcher(NodeType::Storage);
    HttpRouteNode::clear(routeTree());
}

void registerContextManagers()
{
    for (const ManagerRegistration &registration : managerRegistrations())
        ContextManager::registerManager(registration.kind, registration.create());
}

void unregisterContextManagers()
{
    // The list is rebuilt only for its kinds; no manager is created here.
    const std::vector<ManagerRegistration> registrations = managerRegistrations();
    // Reverse order removes the work contexts and child kinds before the managers of the contexts
    // that own them.
    for (auto registration = registrations.rbegin(); registration != registrations.rend(); ++registration)
        ContextManager::unregisterManager(registration->kind);
}

} // namespace Nimbra::Storage
