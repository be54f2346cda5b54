/*
 * Describes what an administrator session may do. writeFeatures places the adminFeatures object
 * under "admin", and AdminSessionFeaturesImplementation takes the base list and adds a "server"
 * entry. writeSessionInfo adds nothing to the reply.
 */
#include "Admin/AdminSessionFeatures.h"

#include <QJsonArray>

namespace Nimbra {
namespace Admin {

namespace Implementation {

void SessionFeatures::writeFeatures(QJsonObject &features) const
{
    features.insert(QStringLiteral("admin"), adminFeatures());
}

// Writes nothing into the reply and returns the empty Result that the other handlers use for
// success, so the administrator's session info carries no extra members.
Result SessionFeatures::writeSessionInfo(const std::shared_ptr<Control::Session> &, QJsonObject &,
                                         HttpRequestController *) const
{
    return Result();
}

QJsonObject SessionFeatures::adminFeatures() const
{
    // Shared by "report-templates" and "api-keys", which both allow create, edit and remove.
    // "audit" and "links" are plain true flags rather than action lists.
    const QJsonArray editing{QStringLiteral("create"), QStringLiteral("edit"), QStringLiteral("remove")};
    return QJsonObject{
        {QStringLiteral("profile"), QJsonArray{QStringLiteral("change-password")}},
        {QStringLiteral("users"), QJsonArray{QStringLiteral("create"), QStringLiteral("edit")}},
        {QStringLiteral("dicom-servers"),
         QJsonArray{QStringLiteral("create"), QStringLiteral("edit"), QStringLiteral("remove"),
                    QStringLiteral("create-scu"), QStringLiteral("edit-scu"), QStringLiteral("remove-scu")}},
        {QStringLiteral("report-templates"), editing},
        {QStringLiteral("tools"), QJsonArray{QStringLiteral("edit")}},
        {QStringLiteral("api-keys"), editing},
        {QStringLiteral("audit"), true},
        {QStringLiteral("links"), true},
    };
}

} // namespace Implementation

QJsonObject AdminSessionFeaturesImplementation::adminFeatures() const
{
    // Keeps every base entry and adds "server" with only "edit-scu". insert would replace a base
    // entry of the same name, but the base object has no "server" key.
    QJsonObject features = Implementation::SessionFeatures::adminFeatures();
    features.insert(QStringLiteral("server"), QJsonArray{QStringLiteral("edit-scu")});
    return features;
}

} // namespace Admin
} // namespace Nimbra
