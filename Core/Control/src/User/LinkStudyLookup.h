#pragma once

#include "Dicom/Network/StudyListRecord.h"
#include "Http/Result.h"
#include "Query/PacsServer.h"
#include "Session/Session.h"
#include "User/LinkParameters.h"

namespace Nimbra {

class HttpRequestController;

namespace Control {

// Fills the study uid of a link that names its study by accession number.
Result findLinkStudyByAccessionNumber(HttpRequestController *controller, int storageNode,
                                      LinkParameters &parameters);
// Ok with the one study of that accession number; no content when there is none.
Result findStudyByAccessionNumber(int storageNode, const LinkParameters &parameters,
                                  Tessal::Dicom::StudyListRecord &study, HttpRequestController *controller);
// Opens a remote study context of the page on the storage role for the
// server's study; created with its id, and a missing study uid filled.
Result openRemoteLinkStudy(HttpRequestController *controller, int ownerId, const PacsServer &server,
                           LinkStudyTexts &texts, const NodeSession &storageNodeSession, qint64 pageContextId,
                           qint64 &remoteStudyId);

} // namespace Control
} // namespace Nimbra
