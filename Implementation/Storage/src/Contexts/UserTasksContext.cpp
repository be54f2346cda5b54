/*
 * Compares and hashes RemoteStudyKey, so a user's table holds one entry per study and per
 * reachable server, and gives the type name of the user task context.
 */
#include "Contexts/UserTasksContext.h"

#include "Dicom/Network/ConnectionParameters.h"
#include "Remote/RemoteStudyContext.h"

namespace Nimbra::Storage {

namespace {

// The fields that say how a server is reached; equality and hashing both use exactly these, so
// keys that compare equal also hash equally.
constexpr int connectionFields = Tessal::Dicom::ConnectionParameters::ModeField
    | Tessal::Dicom::ConnectionParameters::CallingAeTitleField | Tessal::Dicom::ConnectionParameters::CalledAeTitleField
    | Tessal::Dicom::ConnectionParameters::HostField | Tessal::Dicom::ConnectionParameters::PortField;

} // namespace

bool RemoteStudyKey::operator==(const RemoteStudyKey &other) const
{
    return studyUid == other.studyUid
        && server.connectionParameters().equals(other.server.connectionParameters(), connectionFields);
}

uint qHash(const RemoteStudyKey &key, uint seed)
{
    return ::qHash(key.studyUid, seed) ^ key.server.connectionParameters().hash(connectionFields);
}

UserTasksContext::UserTasksContext(int userId)
    : Context(userId, 0, 0)
{
}

UserTasksContext::~UserTasksContext() = default;

QString UserTasksContext::staticTypeName()
{
    return QStringLiteral("UserTasksContext");
}

} // namespace Nimbra::Storage
