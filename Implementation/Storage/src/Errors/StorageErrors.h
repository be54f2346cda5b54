#pragma once

#include "Http/ApiError.h"

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

namespace Tessal::Dicom {
struct NetworkResult;
}

namespace Nimbra::Storage {

// The storage role's own code words; the browser switches on them, in error
// bodies and in event contents, so they are spelled exactly as clients
// expect them (typos included).
ApiError archivePasswordRequiredError();
ApiError dicomAssociationCreationError(const QString &message);
// The A-ASSOCIATE-RJ values: result, source, and the reason with the source
// in its high byte.
ApiError dicomAssociationRejectedError(quint8 result, quint8 source, quint16 reason);
ApiError dicomGetFailureError(int dimseStatus);
ApiError dicomMoveFailureError(int dimseStatus);
ApiError dicomNetworkConnectionError(const QString &message);
ApiError dicomNoAcceptablePresentationContextError(const QString &message);
ApiError dicomOperationCanceledByPeerError();
ApiError dicomStoreFailureError(int dimseStatus);
ApiError dicomUnknownNetworkError(const QString &message);
ApiError emptyZipArchiveError();
ApiError invalidArchivePasswordError();
ApiError invalidScuError();
ApiError invalidZipArchiveError();
ApiError nodeScuNotFoundError();
ApiError scuAlreadyExisitsError();
ApiError studyNotFoundError();
ApiError unableToChangeDefaultScuError();
ApiError userScuNotFoundError();
ApiError zipArchiveProcessingError(const QString &message);

// What a failed C-GET/C-MOVE (store false) or C-STORE (store true) status
// tells the browser.
QJsonObject dimseStatusDetails(int dimseStatus, bool store);
// The record of a network failure; success, and an exchange that ended
// without response data, give the empty record.
ApiError networkResultError(const Tessal::Dicom::NetworkResult &result);
// The content of a failure event: the record's JSON with "status": "failed".
QJsonObject networkFailureStatusJson(const Tessal::Dicom::NetworkResult &result);

} // namespace Nimbra::Storage
