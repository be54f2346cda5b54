/*
 * Builds the storage role's API error records from fixed code words and maps DICOM network
 * outcomes onto them. A network result picks its record by its kind. Association rejections and
 * DIMSE failure statuses are turned into detail objects whose words the browser switches on.
 */
#include "Errors/StorageErrors.h"

#include "Dicom/Network/NetworkResult.h"

namespace Nimbra::Storage {

namespace {

// The message and details default to empty values, so most errors carry only their code word.
ApiError codeWord(const char *word, const QString &message = QString(), const QJsonValue &details = QJsonValue())
{
    return ApiError(QLatin1String(word), message, details);
}

QString rejectionReason(quint16 reason)
{
    // The reason carries the source in its high byte, so the same low byte can mean different
    // things for different sources. Unlisted reasons fall back by range: 0x0104 is at most 0x0201
    // and becomes calledAeTitleNotRecognized, while 0x0302 becomes localLimitExceeded.
    switch (reason) {
    case 0x0101:
    case 0x0201: return QStringLiteral("noReasonGiven");
    case 0x0102: return QStringLiteral("appContextNameNotSupported");
    case 0x0103: return QStringLiteral("callingAeTitleNotRecognized");
    case 0x0202: return QStringLiteral("protocolVersionNotSupported");
    case 0x0301: return QStringLiteral("temporaryCongestion");
    default: break;
    }
    return reason <= 0x0201 ? QStringLiteral("calledAeTitleNotRecognized") : QStringLiteral("localLimitExceeded");
}

QString rejectionSource(quint8 source)
{
    // Only 1 and 2 are named; every other source value reports providerPresentation.
    switch (source) {
    case 1: return QStringLiteral("user");
    case 2: return QStringLiteral("providerAsce");
    default: return QStringLiteral("providerPresentation");
    }
}

} // namespace

ApiError archivePasswordRequiredError() { return codeWord("archivePasswordRequired"); }

ApiError dicomAssociationCreationError(const QString &message)
{
    return codeWord("dicomAssociationCreationError", message);
}

ApiError dicomAssociationRejectedError(quint8 result, quint8 source, quint16 reason)
{
    // A result of 1 is the permanent rejection; any other value is reported as transient.
    const QJsonObject details{
        {QStringLiteral("result"), result == 1 ? QStringLiteral("rejectedPermanent") : QStringLiteral("rejectedTransient")},
        {QStringLiteral("source"), rejectionSource(source)},
        {QStringLiteral("reason"), rejectionReason(reason)},
    };
    return codeWord("dicomAssociationRejected", QString(), details);
}

ApiError dicomGetFailureError(int dimseStatus)
{
    // C-GET and C-MOVE failures share the non-store mapping, so both report unableToProcess for
    // any 0xCxxx status.
    return codeWord("dicomGetFailure", QString(), dimseStatusDetails(dimseStatus, false));
}

ApiError dicomMoveFailureError(int dimseStatus)
{
    return codeWord("dicomMoveFailure", QString(), dimseStatusDetails(dimseStatus, false));
}

ApiError dicomNetworkConnectionError(const QString &message) { return codeWord("dicomNetworkConnectionError", message); }

ApiError dicomNoAcceptablePresentationContextError(const QString &message)
{
    return codeWord("dicomNoAcceptablePresentationContext", message);
}

ApiError dicomOperationCanceledByPeerError() { return codeWord("dicomOperationCanceledByPeer"); }

ApiError dicomStoreFailureError(int dimseStatus)
{
    // The store mapping names only 0xC000 itself; for example, 0xC001 falls through to a bare
    // dimseCode.
    return codeWord("dicomStoreFailure", QString(), dimseStatusDetails(dimseStatus, true));
}

ApiError dicomUnknownNetworkError(const QString &message) { return codeWord("dicomUnknownNetworkError", message); }

ApiError emptyZipArchiveError() { return codeWord("emptyZipArchive"); }

ApiError invalidArchivePasswordError() { return codeWord("invalidArchivePassword"); }

ApiError invalidScuError() { return codeWord("invalidScu"); }

ApiError invalidZipArchiveError() { return codeWord("invalidZipArchive"); }

ApiError nodeScuNotFoundError() { return codeWord("nodeScuNotFound"); }

ApiError scuAlreadyExisitsError() { return codeWord("scuAlreadyExisits"); }

ApiError studyNotFoundError() { return codeWord("studyNotFound"); }

ApiError unableToChangeDefaultScuError() { return codeWord("unableToChangeDefaultScu"); }

ApiError userScuNotFoundError() { return codeWord("userScuNotFound"); }

ApiError zipArchiveProcessingError(const QString &message) { return codeWord("zipArchiveProcessingError", message); }

QJsonObject dimseStatusDetails(int dimseStatus, bool store)
{
    const QString status = QStringLiteral("status");
    // Examples: store with 0xC000 gives {status: cannotUnderstand}; non-store with 0xC210 gives
    // {status: unableToProcess, dimseCode: 49680}; 0xA801 in either case gives {status:
    // moveDestinationUnknown} with no code; 0xB000 gives only {dimseCode: 45056}.
    if (store && dimseStatus == 0xC000)
        return {{status, QStringLiteral("cannotUnderstand")}};
    if (!store && (dimseStatus & 0xF000) == 0xC000)
        return {{status, QStringLiteral("unableToProcess")}, {QStringLiteral("dimseCode"), dimseStatus}};
    switch (dimseStatus) {
    case 0xA700: return {{status, QStringLiteral("outOfResources")}};
    case 0xA701: return {{status, QStringLiteral("unableToCalculateNumberOfMatches")}};
    case 0xA702: return {{status, QStringLiteral("unableToPerformSubOperations")}};
    case 0xA801: return {{status, QStringLiteral("moveDestinationUnknown")}};
    case 0xA900: return {{status, QStringLiteral("dataSetDoesNotMatchSopClass")}};
    default: break;
    }
    return {{QStringLiteral("dimseCode"), dimseStatus}};
}

ApiError networkResultError(const Tessal::Dicom::NetworkResult &result)
{
    using Tessal::Dicom::NetworkResult;
    // Each kind maps to one record, and the message is passed on only for the kinds whose record
    // takes one.
    switch (result.kind) {
    case NetworkResult::Failure: return dicomUnknownNetworkError(result.message);
    case NetworkResult::RequestFailed: return dicomAssociationCreationError(result.message);
    case NetworkResult::Rejected: {
        // The detail packs result in bits 0-7, source in bits 8-15 and reason in bits 16-31. For
        // example, 0x01030201 gives result 1 (rejectedPermanent), source 2 (providerAsce) and
        // reason 0x0103 (callingAeTitleNotRecognized).
        const quint32 detail = quint32(result.detail);
        return dicomAssociationRejectedError(quint8(detail & 0xFF), quint8((detail >> 8) & 0xFF),
                                             quint16(detail >> 16));
    }
    case NetworkResult::TcpConnectionFailed: return dicomNetworkConnectionError(result.message);
    case NetworkResult::CanceledByPeer: return dicomOperationCanceledByPeerError();
    case NetworkResult::CGetFailureStatus: return dicomGetFailureError(result.dimseStatus);
    case NetworkResult::CMoveFailureStatus: return dicomMoveFailureError(result.dimseStatus);
    case NetworkResult::CStoreFailureStatus: return dicomStoreFailureError(result.dimseStatus);
    case NetworkResult::NoAcceptablePresentationContext:
        return dicomNoAcceptablePresentationContextError(result.message);
    default: return ApiError();
    }
}

QJsonObject networkFailureStatusJson(const Tessal::Dicom::NetworkResult &result)
{
    QJsonObject json = networkResultError(result).toJson();
    // The key is inserted after toJson, so a top-level status already in the record's JSON is
    // overwritten.
    json.insert(QStringLiteral("status"), QStringLiteral("failed"));
    return json;
}

} // namespace Nimbra::Storage
