/*
 * Translates a DICOM network result into an API error, and into the body of a failed-status event.
 */
#include "Remote/NetworkErrorShim.h"

namespace Nimbra::Storage {

ApiError networkResultError(const Tessal::Dicom::NetworkResult &result)
{
    using Tessal::Dicom::NetworkResult;
    // Each failure kind maps to its own error code. The result message is passed on for unknown,
    // association, connection and presentation-context failures, and the DIMSE status goes into
    // the details for failed get, move and store.
    switch (result.kind) {
    case NetworkResult::Failure:
        return ApiError("dicomUnknownNetworkError", result.message);
    case NetworkResult::RequestFailed:
        return ApiError("dicomAssociationCreationError", result.message);
    case NetworkResult::Rejected:
        return ApiError("dicomAssociationRejected");
    case NetworkResult::TcpConnectionFailed:
        return ApiError("dicomNetworkConnectionError", result.message);
    case NetworkResult::CanceledByPeer:
        return ApiError("dicomOperationCanceledByPeer");
    case NetworkResult::CGetFailureStatus:
        return ApiError("dicomGetFailure", QString(), QJsonObject{{"dimseCode", result.dimseStatus}});
    case NetworkResult::CMoveFailureStatus:
        return ApiError("dicomMoveFailure", QString(), QJsonObject{{"dimseCode", result.dimseStatus}});
    case NetworkResult::CStoreFailureStatus:
        return ApiError("dicomStoreFailure", QString(), QJsonObject{{"dimseCode", result.dimseStatus}});
    case NetworkResult::NoAcceptablePresentationContext:
        return ApiError("dicomNoAcceptablePresentationContext", result.message);
    // Any other kind yields an error with an empty code.
    default:
        return ApiError(QString());
    }
}

QJsonObject networkFailureStatusJson(const Tessal::Dicom::NetworkResult &result)
{
    QJsonObject json = networkResultError(result).toJson();
    // The error's JSON is extended with status failed, the form in which the event queues receive
    // failures.
    json.insert("status", "failed");
    return json;
}

} // namespace Nimbra::Storage
