/*
 * Starts the DCMTK back end only at its own stage of the run sequence, and releases it only when
 * that same stage is stopped; every other stage passes through as started.
 */
#include "Initialization/DicomBackendPart.h"

#include "Dicom/BackendImplementation.h"
#include "Dicom/Dcmtk/DcmtkBackendImplementation.h"
#include "Log/Log.h"

namespace Nimbra::Storage {

StartResult DicomBackendPart::start(StartStage stage, const StartContext &)
{
    if (stage != StartStage::DicomBackend)
        return StartResult::started();
    Tessal::Log::info(QStringLiteral("initializing dicom backend..."));
    // Fails without a data dictionary, which every DICOM read needs.
    if (!Tessal::Dicom::startDcmtkBackend()) {
        Tessal::Log::failure(QStringLiteral("dicom backend initialization error"));
        // A failed start gives the start sequence code 1 and a short reason.
        return StartResult::failed(1, QStringLiteral("dicom backend error"));
    }
    return StartResult::started();
}

void DicomBackendPart::stop(StartStage stage)
{
    if (stage == StartStage::DicomBackend)
        Tessal::Dicom::releaseBackend();
}

} // namespace Nimbra::Storage
