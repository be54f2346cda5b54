/*
 * Keeps one UserTasksContext per user, holding references to the remote study contexts the user's
 * tasks use, keyed by study uid and server. Each public call looks up the singleton manager, locks
 * its mutex and gets or creates the user's entry. A kept remote context is recorded both as a
 * reference and in m_remoteStudies. A release drops one reference. When that was the last one and
 * the user has no remote studies or study uploads left, the user's entry is taken out and
 * destroyed outside the lock.
 */
#include "Contexts/UserTaskContextManager.h"

#include "Contexts/UserTasksContext.h"
#include "Dicom/Network/StudyListRecord.h"
#include "Remote/RemoteStudyContext.h"
#include "Remote/RemoteStudyContextManager.h"
#include "StorageModel/DicomStudy.h"
#include "StudyUpload/StudyUploadContext.h"

namespace Nimbra::Storage {

namespace {

RemoteStudyKey keyOf(const RemoteStudyContext &context)
{
    const std::shared_ptr<DicomStudy> study = context.study();
    // A context without a study gets a null uid, so all such contexts on one server share one key.
    return RemoteStudyKey{study ? study->uid() : QString(), context.server()};
}

} // namespace

UserTaskContextManager::UserTaskContextManager()
    : ContextManager(UserTasksContext::staticTypeName(), QString())
{
}

UserTaskContextManager::~UserTaskContextManager() = default;

std::unique_ptr<ContextManager> UserTaskContextManager::create()
{
    return std::make_unique<UserTaskContextManager>();
}

UserTaskContextManager *UserTaskContextManager::instance()
{
    return dynamic_cast<UserTaskContextManager *>(ContextManager::managerFor(UserTasksContext::staticTypeName()));
}

// Must be called with the manager's mutex held. Ids of 0 or below get no context. Otherwise an
// existing entry is reused and only a missing one is created and added, so repeated calls return
// the same entry.
std::shared_ptr<UserTasksContext> UserTaskContextManager::userTasksContextLocked(int userId)
{
    if (userId <= 0)
        return nullptr;
    if (auto existing = std::dynamic_pointer_cast<UserTasksContext>(findEntry(userId)))
        return existing;
    auto created = std::make_shared<UserTasksContext>(userId);
    addEntry(created);
    return created;
}

// The reference and the map entry are added together; releaseRemoteStudyContext removes the map
// entry when the reference removal reports the last use.
void UserTaskContextManager::keepLocked(UserTasksContext &tasks, const std::shared_ptr<RemoteStudyContext> &context)
{
    tasks.addReference(RemoteStudyContext::staticTypeName(), context->id());
    tasks.m_remoteStudies.insert(keyOf(*context), context);
}

std::shared_ptr<UserTasksContext> UserTaskContextManager::userTasksContext(int userId)
{
    UserTaskContextManager *manager = instance();
    if (!manager)
        return nullptr;
    std::lock_guard<std::mutex> lock(manager->mutex());
    return manager->userTasksContextLocked(userId);
}

std::shared_ptr<RemoteStudyContext> UserTaskContextManager::createRemoteStudyContext(
    int userId, const Tessal::Dicom::StudyListRecord &record, const PacsServer &server)
{
    UserTaskContextManager *manager = instance();
    if (!manager)
        return nullptr;
    std::lock_guard<std::mutex> lock(manager->mutex());
    const std::shared_ptr<UserTasksContext> tasks = manager->userTasksContextLocked(userId);
    if (!tasks)
        return nullptr;
    // A personal server is passed with the user's id as its server user, and a common server with
    // 0.
    const int serverUserId = server.isPersonal() ? userId : 0;
    const std::shared_ptr<RemoteStudyContext> context =
        RemoteStudyContextManager::getOrCreate(userId, record, server, serverUserId, userId, nullptr);
    // A failed getOrCreate records nothing, but a user entry created just before stays.
    if (context)
        manager->keepLocked(*tasks, context);
    return context;
}

bool UserTaskContextManager::addRemoteStudyContext(int userId, const std::shared_ptr<RemoteStudyContext> &context)
{
    UserTaskContextManager *manager = instance();
    if (!manager || !context)
        return false;
    std::lock_guard<std::mutex> lock(manager->mutex());
    const std::shared_ptr<UserTasksContext> tasks = manager->userTasksContextLocked(userId);
    // The context must be accepted by RemoteStudyContextManager before it is kept here. A refused
    // registration records nothing, though the user's entry may already have been created.
    if (!tasks || !RemoteStudyContextManager::registerStudyContext(context))
        return false;
    manager->keepLocked(*tasks, context);
    return true;
}

void UserTaskContextManager::releaseRemoteStudyContext(int userId, const std::shared_ptr<RemoteStudyContext> &context)
{
    UserTaskContextManager *manager = instance();
    if (!manager || !context)
        return;
    // Let go only after the lock: the last owner's destruction reaches other managers.
    std::shared_ptr<Context> emptied;
    {
        std::lock_guard<std::mutex> lock(manager->mutex());
        // findEntry rather than the creating lookup: a user without an entry holds nothing to
        // release.
        const auto tasks = std::dynamic_pointer_cast<UserTasksContext>(manager->findEntry(userId));
        if (!tasks)
            return;
        bool last = false;
        {
            std::lock_guard<std::mutex> references(tasks->referenceMutex());
            // A use this manager never took belongs to someone else.
            if (!tasks->hasReferenceUnlocked(RemoteStudyContext::staticTypeName(), context->id()))
                return;
            // The reference mutex covers both the check and the removal, so no other removal can
            // slip in between them.
            last = tasks->removeReferenceUnlocked(RemoteStudyContext::staticTypeName(), context->id());
        }
        if (last) {
            tasks->m_remoteStudies.remove(keyOf(*context));
            // Its study uploads are its children and would close with it.
            if (tasks->m_remoteStudies.isEmpty()
                && tasks->children(StudyUploadContext::staticTypeName()).isEmpty())
                emptied = manager->takeEntry(userId);
        }
    }
    // Runs outside both locks, and also when the reference was not the last. The early returns
    // above skip it, and emptied is destroyed only when the function ends.
    ContextManager::releaseContext(RemoteStudyContext::staticTypeName(), context);
}

// A session close does nothing here: the user's tasks context lives on until its remote studies
// are released.
void UserTaskContextManager::userSessionClosed(int)
{
}

} // namespace Nimbra::Storage
