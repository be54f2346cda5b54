#include "StoragePart.h"

#include "Api/StorageRequestProcessor.h"
#include "Initialization/DcmtkLogBridge.h"
#include "Listener/DicomListener.h"
#include "Listener/ReceivedStudies.h"
#include "Log/Log.h"
#include "Remote/PacsServerContext.h"
#include "Remote/RemoteStudyContext.h"
#include "Settings/StorageSettings.h"
#include "StorageDatabase/StorageScripts.h"
#include "StorageFiles/TempFolderRecovery.h"

namespace Nimbra::Storage {

StoragePart::StoragePart()
{
    // The database layer creates the storage part from these at start.
    registerStorageScripts();
}

StoragePart::~StoragePart() { endRecovery(); }

void StoragePart::endRecovery()
{
    if (!m_recovery.joinable())
        return;
    m_recoveryController.stopMethod();
    m_recovery.join();
}

bool StoragePart::readConfiguration(const QJsonObject &configuration, const QDir &configurationFolder)
{
    return Storage::readConfiguration(configuration, configurationFolder);
}

bool StoragePart::isConfigurationComplete() const { return isStorageConfigured(); }

StartResult StoragePart::start(StartStage stage, const StartContext &)
{
    switch (stage) {
    case StartStage::Logging:
        installDcmtkLogBridge(dcmtkLogLevel());
        break;
    case StartStage::Routes:
        registerRoutes();
        break;
    case StartStage::ContextManagers:
        FindStudiesThread::setEventDelay(eventDelay(EventDelayKind::StudySearch));
        RemoteStudyContext::setEventDelay(eventDelay(EventDelayKind::RemoteStudyUpdates));
        registerContextManagers();
        break;
    case StartStage::Recovery: {
        // Only this instance uses the storage root from here on, and nothing
        // fills the temporary folder before the listeners open. Storing what
        // was acknowledged may wait for the database: it must not keep the
        // ports closed.
        TempFolderRecoveryCounts counts;
        PendingReceipts pending = prepareTempFolderRecovery(counts);
        if (!pending.isEmpty()) {
            m_recovery = std::thread([this, counts, pending = std::move(pending)]() mutable {
                storePendingReceipts(pending, counts, &m_recoveryController);
            });
        }
        break;
    }
    case StartStage::Listeners:
        if (dicomListenerPort() > 0) {
            m_dicomListener = std::make_unique<DicomListener>(dicomListenerPort(), false,
                                                              dicomListenerMaxConnections(), receivingStudies());
            // A port that cannot be opened is logged; the server runs without DICOM reception.
            m_dicomListener->start();
        }
        break;
    default:
        break;
    }
    return StartResult::started();
}

void StoragePart::stop(StartStage stage)
{
    if (stage == StartStage::Listeners && m_dicomListener) {
        m_dicomListener->stop();
        m_dicomListener.reset();
    } else if (stage == StartStage::Recovery) {
        endRecovery();
    } else if (stage == StartStage::ContextManagers)
        unregisterContextManagers();
    else if (stage == StartStage::Routes)
        clearRoutes();
    else if (stage == StartStage::Logging)
        removeDcmtkLogBridge();
}

} // namespace Nimbra::Storage
