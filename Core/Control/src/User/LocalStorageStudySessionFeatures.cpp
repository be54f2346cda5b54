/*
 * Describes a link's study kept in its owner's own storage: the login reply carries only the link
 * members, and the viewer gets local storage actions alone.
 */
#include "User/LocalStorageStudySessionFeatures.h"

#include "User/LinkLogin.h"

namespace Nimbra {
namespace Control {
namespace Implementation {

Result LocalStorageStudySessionFeatures::writeSessionInfo(const std::shared_ptr<Session> &, QJsonObject &reply,
                                                          HttpRequestController *) const
{
    writeLinkMembers(ownerUserId(), extra(), texts(), reply);
    return Result();
}

QJsonObject LocalStorageStudySessionFeatures::viewerFeatures() const
{
    QJsonObject sources;
    insertLocalStorageActions(sources, localActions());
    QJsonObject object;
    insertDataSourcesFeature(object, sources);
    return object;
}

DataSource LocalStorageStudySessionFeatures::dataSource() const
{
    // The owner's id, widened to qint64, is the whole data source, so nothing has to be opened
    // before it is valid.
    return DataSource(qint64(ownerUserId()));
}

} // namespace Implementation
} // namespace Control
} // namespace Nimbra
