#pragma once

#include "Dicom/DicomReference/InstanceReference.h"

#include <QString>
#include <QStringList>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/ofstd/ofcond.h>

#include <memory>

namespace Tessal {
namespace Dicom {

class DcmtkFileFormatContainer;

QString conditionText(const OFCondition &condition);
// Four lower-case hexadecimal digits, as the status texts show them.
QString hexStatus(int status);

// DCMTK's dump of a message and its data set, for the trace of a peer.
QString dumpMessage(T_DIMSE_Message &message,
                    DIMSE_direction direction,
                    DcmItem *dataset,
                    T_ASC_PresentationContextID presentationContextId);
// The error a response out of step with the request ends the exchange with.
OFCondition unexpectedResponse(const QString &text);

// Answers a C-STORE request (also a C-GET sub-operation) with the status.
OFCondition sendStoreResponse(T_ASC_Association *association,
                              T_ASC_PresentationContextID presentationContextId,
                              T_DIMSE_C_StoreRQ &request,
                              Uint16 status);

// Whether the object stored at the path is the one its C-STORE request
// announced; false also when the file cannot be read.
bool storedObjectMatches(const QString &path, const InstanceReference &reference);

// What a C-GET or C-MOVE asks for: the level ("SERIES" or "IMAGE"), the
// study and series UIDs and, at image level, the instance UIDs.
struct RetrieveKeys
{
    QString level;
    QString studyInstanceUid;
    QString seriesInstanceUid;
    QStringList sopInstanceUids;
};

// The identifier of a C-GET or C-MOVE.
std::unique_ptr<DcmtkFileFormatContainer> retrieveIdentifier(const QString &characterSet, const RetrieveKeys &keys);

} // namespace Dicom
} // namespace Tessal
