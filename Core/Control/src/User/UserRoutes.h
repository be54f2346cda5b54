#pragma once

#include "Http/Result.h"
#include "Node/NodeAccessToken.h"

#include <QJsonArray>
#include <QString>

namespace Nimbra {
namespace Control {

// The user API's routes, then the route other nodes look PACS servers up by.
void registerApiRoutes();
void registerUserRoutes();

// GET "/internal/remote/dicom/servers?aeTitle": the shared servers of a title.
Result getInternalDicomServers(const NodeAccessToken &token, const QString &aeTitle);

// Where the storage role uploads a render data context's series.
QJsonArray renderUploadTargets(int renderNodeId, int dataContextId);

} // namespace Control
} // namespace Nimbra
