#pragma once

#include "Context/ContextManager.h"

#include <memory>

namespace Tessal::Dicom {
struct StudyListRecord;
}

namespace Nimbra {
class PacsServer;
}

namespace Nimbra::Storage {

class RemoteStudyContext;
class UserTasksContext;

// The user task contexts ("UserTasksContext"), at most one per user, found
// by the user id. Its mutex guards the remote study tables of all of them.
// Lock order: this manager, then the remote study context manager.
class UserTaskContextManager final : public ContextManager
{
public:
    UserTaskContextManager();
    ~UserTaskContextManager() override;

    static std::unique_ptr<ContextManager> create();

    // Made on first use; null for a user id of 0 or less.
    static std::shared_ptr<UserTasksContext> userTasksContext(int userId);
    // The user's remote study context for the study and server, made or
    // reused with one more use, and kept in the user's table.
    static std::shared_ptr<RemoteStudyContext> createRemoteStudyContext(int userId,
                                                                        const Tessal::Dicom::StudyListRecord &record,
                                                                        const PacsServer &server);
    // Keeps an existing context in the user's table, with one more use.
    static bool addRemoteStudyContext(int userId, const std::shared_ptr<RemoteStudyContext> &context);
    // One use less; the table entry goes with the last one, the user's task
    // context with its last entry.
    static void releaseRemoteStudyContext(int userId, const std::shared_ptr<RemoteStudyContext> &context);
    static void userSessionClosed(int userId);

private:
    static UserTaskContextManager *instance();
    // The caller holds mutex().
    std::shared_ptr<UserTasksContext> userTasksContextLocked(int userId);
    void keepLocked(UserTasksContext &tasks, const std::shared_ptr<RemoteStudyContext> &context);
};

} // namespace Nimbra::Storage
