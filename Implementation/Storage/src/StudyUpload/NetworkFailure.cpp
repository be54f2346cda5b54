/*
 * Builds the JSON body of a failure event from a failed DICOM network operation, marking its
 * status as failed.
 */
#include "StudyUpload/NetworkFailure.h"

#include "Http/ApiError.h"

namespace Nimbra::Storage {

QJsonObject networkFailureStatusJson(const Tessal::Dicom::NetworkResult &result)
{
    // The network result's message becomes the error's text under a fixed error code.
    QJsonObject content = ApiError(QStringLiteral("dicomUnknownNetworkError"), result.message).toJson();
    content.insert(QStringLiteral("status"), QStringLiteral("failed"));
    return content;
}

} // namespace Nimbra::Storage
